/*
 * Checks that the time series plot and the simulator turn back when the sample rate is 0. The
 * fixture queues one wait action on a fake backend, which copies row 24 and then presses Enter.
 * Each test calls its screen directly and compares the copied message, the prefilled data and the
 * count of waits.
 */
#include <gtest/gtest.h>

#include <string>

#include "fake_backend.h"
#include "platform/machine.h"
#include "platform/text_screen.h"
#include "screen_cells.h"
#include "shell/display_data_menu.h"
#include "shell/program.h"
#include "shell/simulate_input.h"

namespace orvex {
namespace {

using testing_support::cells;

// The loader and the setup menu never give a sample rate of 0, but the screens that would
// divide by it refuse it: the reason on row 24, one key, nothing computed.
class ZeroSampleRate : public testing::Test {
  protected:
    void SetUp() override {
        pc::initMachine(m, pc::Adapter::Vga, "", "");
        m.backend = &backend;
        for (int k = 0; k < 16; ++k) p.display.colourMap[k] = static_cast<int16_t>(k);
        p.sampleBlock.assign(kMaxSamples + 1, 7);
        p.plotSeries.assign(kMaxSamples + 1, PlotPoint{});
        p.currentSettings.sampleRate = 0;
        // The message is copied during the wait because the row may be restored once the key is
        // taken.
        backend.onWait.push_back([&](pc::Machine& machine) {
            shown = cells(machine, 24, 1, 80);
            pc::pushKey(machine, *pc::keyByName("Enter"));
        });
    }
    pc::Machine m;
    pc::test::FakeBackend backend;
    Program p;
    std::string shown;
};

TEST_F(ZeroSampleRate, TimeSeriesIsRefused) {
    // The row of 'h' is a marker: finding it again afterwards proves that the refusal put back
    // what its message covered.
    pc::fastPrint(m, std::string(80, 'h'), 24, 1, 0x17, 0, false);
    showTimeSeries(p, m);
    EXPECT_EQ(shown.substr(0, 51), "INPUT SAMPLE RATE IS 0: THE DATA HAVE NO TIME AXIS.");
    EXPECT_EQ(cells(m, 24, 1, 80), std::string(80, 'h'));
    EXPECT_EQ(m.mode, pc::VideoMode::Text80);
    EXPECT_EQ(p.plotSeries[1].y, 0.0);
    EXPECT_EQ(backend.waits, 1);
}

TEST_F(ZeroSampleRate, SimulatorIsRefused) {
    EXPECT_EQ(runSimulatedInput(p, m), Screen::MainMenu);
    EXPECT_EQ(shown.substr(0, 48), "INPUT SAMPLE RATE IS 0: NO DATA CAN BE SIMULATED");
    EXPECT_EQ(p.sampleBlock[1], 7);
    EXPECT_EQ(backend.waits, 1);
}

}  // namespace
}  // namespace orvex
