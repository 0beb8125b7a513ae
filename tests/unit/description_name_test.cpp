/*
 * Checks the two file names formed from the drop path and node number in a DoorState. Both take
 * the path exactly as it stands and add the node in decimal without padding.
 */
#include <gtest/gtest.h>

#include "app/description_file.h"
#include "record/door_state.h"

namespace talok {
namespace {

TEST(DescriptionNames, AreFormedExactlyFromTheDropPathAndTheNode) {
  struct Case {
    const char* name;
    const char* drop_file_path;
    uint8_t node;
    const char* dorinfo;
    const char* description;
  };
  // The description name brings its own leading backslash, so a path ending in one gives two in a
  // row. DORINFO brings none, so the path NODE runs straight into NODEDORINFO3.DEF.
  const Case cases[] = {
      {"drive path", "C:\\BBS\\", 2, "C:\\BBS\\DORINFO2.DEF", "C:\\BBS\\\\TEMP\\FILE_ID.2"},
      {"empty drop path", "", 2, "DORINFO2.DEF", "\\TEMP\\FILE_ID.2"},
      {"node 10", "C:\\BBS\\", 10, "C:\\BBS\\DORINFO10.DEF", "C:\\BBS\\\\TEMP\\FILE_ID.10"},
      {"node 255", "D:\\N\\", 255, "D:\\N\\DORINFO255.DEF", "D:\\N\\\\TEMP\\FILE_ID.255"},
      {"host path", "/SRV/BBS\\", 1, "/SRV/BBS\\DORINFO1.DEF", "/SRV/BBS\\\\TEMP\\FILE_ID.1"},
      {"no backslash", "NODE", 3, "NODEDORINFO3.DEF", "NODE\\TEMP\\FILE_ID.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorState state;
    state.drop_file_path = c.drop_file_path;
    state.node_number = c.node;
    EXPECT_EQ(dorinfo_file_name(state), c.dorinfo);
    EXPECT_EQ(description_file_name(state), c.description);
  }
}

}  // namespace
}  // namespace talok
