// Must not compile: a bloc whose event variant holds an event it has no
// handler for (the test builds this file and expects the bloc's own message).
#include <variant>

#include "async/bloc.h"

namespace prellix {
namespace {

struct Count {};
struct Reset {};
// Converts to Count, so handle(Count) would accept it if overloads counted.
struct CountTwice {
  operator Count() const { return {}; }
};

#if defined(PRELLIX_MISSING_HANDLER)
using Event = std::variant<Count, Reset>;
#elif defined(PRELLIX_HANDLER_BY_CONVERSION)
using Event = std::variant<Count, CountTwice>;
#endif

class Counter : public Bloc<Counter, int, Event> {
 public:
  Counter() : Bloc(0) {}

 private:
  friend Bloc;
  Task<void> handle(Count) { co_return; }
};

}  // namespace

void sendToCounter() {
  Counter counter;
  counter.add(Count{});
}

}  // namespace prellix
