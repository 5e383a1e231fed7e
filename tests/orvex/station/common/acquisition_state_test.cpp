// The state the station reports, through the live trace's reports and its blocks, as the
// program sends them: a recorder that falls silent and is retried for minutes, one that comes
// back, and a trace stopped from the menus and started again.
#include "station/common/acquisition_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex::station {
namespace {

using Trace = AcquisitionState::Trace;

constexpr int64_t kSecond = 1'000'000;

// One step at second `at`: a report of the trace, a block (of a second), or only a look at the
// state; then the state and since when, in seconds.
struct Step {
    double at;
    enum { Look, Run, Stop, BackOff, Block } what;
    std::string state;
    double since;
};

void play(const std::vector<Step>& steps, double updateSeconds) {
    AcquisitionState s;
    s.updateSeconds = updateSeconds;
    for (const Step& step : steps) {
        const int64_t now = static_cast<int64_t>(step.at * kSecond);
        switch (step.what) {
            case Step::Run:
                noteTrace(s, Trace::Running, now);
                break;
            case Step::Stop:
                noteTrace(s, Trace::Stopped, now);
                break;
            case Step::BackOff:
                noteTrace(s, Trace::BackingOff, now);
                break;
            case Step::Block:
                noteBlock(s, now, 1.0);
                break;
            case Step::Look:
                break;
        }
        const ReportedState r = reportedState(s, now);
        EXPECT_EQ(r.name, step.state) << "at " << step.at << " s";
        EXPECT_EQ(r.sinceMicros, static_cast<int64_t>(step.since * kSecond))
            << "at " << step.at << " s";
    }
}

TEST(AcquisitionState, ASilentRecorderIsWaitingThenRetryingWithoutFlippingUntilItReturns) {
    // Updates of a second; the trace gives up after 30 s without a block, and each attempt
    // after it ends the way the live trace reports it: stopped, then the back-off, then running.
    play({{100, Step::Look, "stopped", 0},
          {101, Step::Run, "acquiring", 101},
          {102.5, Step::Look, "acquiring", 101},
          {103.2, Step::Look, "waiting", 103},  // the first block is late
          {103.5, Step::Block, "acquiring", 103.5},
          {104.5, Step::Block, "acquiring", 103.5},
          {106.4, Step::Look, "acquiring", 103.5},
          {106.6, Step::Look, "waiting", 106.5},  // two update times after the last block
          {134.5, Step::Stop, "stopped", 134.5},  // no block within the block time
          {134.5, Step::BackOff, "retrying", 134.5},
          {135.5, Step::Run, "retrying", 134.5},
          {140.5, Step::Stop, "stopped", 140.5},  // the recorder does not answer
          {140.5, Step::BackOff, "retrying", 134.5},
          {142.5, Step::Run, "retrying", 134.5},
          {200, Step::Look, "retrying", 134.5},
          {201, Step::Block, "acquiring", 201},
          {202, Step::Block, "acquiring", 201},
          {203.5, Step::Look, "acquiring", 201}},
         1);
}

TEST(AcquisitionState, AStoppedTraceStartsAFreshRunAndTheUpdateTimeSetsTheWait) {
    play({{10, Step::Run, "acquiring", 10},
          {15, Step::Block, "acquiring", 10},  // five-second updates: the wait is ten seconds
          {24.9, Step::Look, "acquiring", 10},
          {25.1, Step::Look, "waiting", 25},
          {30, Step::Stop, "stopped", 30},  // the user left the trace for the menus
          {90, Step::Look, "stopped", 30},
          {100, Step::Run, "acquiring", 100},  // F1 again: nothing of the last run counts
          {105, Step::Block, "acquiring", 100}},
         5);
}

TEST(AcquisitionState, WithoutAnUpdateTimeTheBlocksOwnLengthSetsTheWait) {
    AcquisitionState s;
    noteTrace(s, Trace::Running, 0);
    noteBlock(s, 4 * kSecond, 4.0);
    EXPECT_EQ(waitingAfterMicros(s), 8 * kSecond);
    EXPECT_EQ(reportedState(s, 11 * kSecond).name, "acquiring");
    EXPECT_EQ(reportedState(s, 13 * kSecond).name, "waiting");
}

}  // namespace
}  // namespace orvex::station
