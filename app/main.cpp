#include "app/application.h"

int main(int argc, char** argv) {
  return talok::run_application(argc, argv);
}
