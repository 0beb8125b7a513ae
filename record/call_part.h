// Where each part of the call in progress is. A call object is built once
// per call (main builds one, each test its own) and holds every module's state
// as a member; when it is built it sets the place of each part here, and
// every module reaches its own part through CallPart<its state>::get(). A
// fresh call object is therefore a fresh start for all of them, with the
// start values its members' initialisers give. The parts of layers above the
// record are named here only by the layer that owns them.
#pragma once

namespace talok {

template <typename Part>
class CallPart {
 public:
  // The call's part; a call object must have been built.
  static Part& get() { return *s_place; }
  static Part* place() { return s_place; }
  static void set(Part* place) { s_place = place; }

 private:
  static inline Part* s_place = nullptr;
};

// Sets a part's place for the life of the call object that holds it, and puts
// back the one before when the object ends (a test's call built inside
// another's).
template <typename Part>
class CallPartPlace {
 public:
  explicit CallPartPlace(Part& part) : m_before(CallPart<Part>::place()) {
    CallPart<Part>::set(&part);
  }
  ~CallPartPlace() { CallPart<Part>::set(m_before); }
  CallPartPlace(const CallPartPlace&) = delete;
  CallPartPlace& operator=(const CallPartPlace&) = delete;

 private:
  Part* m_before;
};

}  // namespace talok
