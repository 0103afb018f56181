#ifndef QLANE_TESTKIT_SET_H_
#define QLANE_TESTKIT_SET_H_

#include <functional>
#include <utility>

#include "app_module.h"
#include "script.h"
#include "supervisor.h"

// Starts one piece of work (an action, a script, a check) through a
// Launcher into a set of its own, as a run would with one target, and
// hands back the outcome once it has ended.
template <typename Result>
Result runAlone(const std::function<void(const Launcher&, std::function<void(Result)>)>& start) {
  Supervisor set;
  return set.await<Result>(
      [&](std::function<void(Result)> finished) { start({&set, nullptr}, std::move(finished)); });
}

// Checks `module` alone, as a run of one target would.
inline CheckOutcome checkAlone(const AppModule& module) {
  return runAlone<CheckOutcome>(
      [&](const Launcher& via, CheckFinished finished) { module.Check(via, finished); });
}

#endif  // QLANE_TESTKIT_SET_H_
