/*
 * Turns the sample block into a power spectrum and hands it to the interactive plot. showSpectrum
 * turns away set sizes the transform cannot take; prepareSpectrum then works in place on
 * p.plotSeries, each step reading what the one before left there. Axis texts and range travel in
 * p.plotTexts, the point count as the return value.
 */
#include "show_spectrum.h"

#include <algorithm>
#include <string>

#include "acquisition/spectrum.h"
#include "palib/show_plot.h"
#include "platform/rounding.h"
#include "promat/promat13.h"
#include "shell/data_plot.h"
#include "window/line_message.h"

namespace orvex {

int16_t prepareSpectrum(Program& p, pc::Machine& m) {
    const Settings& s = p.currentSettings;
    PlotSeries& points = p.plotSeries;
    // The upper limit keeps the loop inside both arrays, which start-up sizes at kMaxSamples + 1
    // because positions count from 1.
    const int n = std::clamp<int>(s.setSize, 1, kMaxSamples);

    showConversionStatus(p, m);
    for (int i = 1; i <= n; ++i) points[i] = {sampleValue(p.sampleBlock[i], s.voltsPerCount), 0.0};
    showPlotStatus(p, m, "REMOVING DATA MEAN . . .");
    removeMean(points, n);
    showPlotStatus(p, m, "WINDOWING DATA . . .");
    applyWindow(points, n);
    showPlotStatus(p, m, "COMPUTING FFT . . .");
    fftForward(m, points, n);
    showPlotStatus(p, m, "COMPUTING MAGNITUDE AND FREQUENCY . . .");
    powerSpectrumDb(points, n, s.sampleRate, s.fullScaleDbOffset);

    PlotRequest& t = p.plotTexts;
    t.title = "TEST DATA POWER SPECTRUM";
    t.xLabel = "FREQUENCY IN Hz";
    t.yLabel = "POWER IN dB";
    // A set of 1024 gives 512 points. A set of 1 gives 0.5, which rounds to the even 0 and is
    // raised to 1.
    const auto count = static_cast<int16_t>(std::max<long>(1, pc::roundHalfEven(n / 2.0)));
    findSeriesRange(points, count, t.xMin, t.xMax, t.yMin, t.yMax);
    spectrumPlotRange(t.yMin, t.yMax);
    return count;
}

bool showSpectrum(Program& p, pc::Machine& m) {
    const int n = p.currentSettings.setSize;
    // One sample has no frequency above 0 Hz and half a bin to show.
    if (n < 2) {
        showLineMessage(m, p.display,
                        "THE SAMPLE SET SIZE IS " + std::to_string(n) +
                            ": A SPECTRUM NEEDS AT LEAST 2 SAMPLES. PRESS ANY KEY.");
        return false;
    }
    if (!isPowerOfTwo(n)) {
        showLineMessage(m, p.display,
                        "ARRAY DIMENSION SHOULD BE 2^M: THE SAMPLE SET SIZE IS " +
                            std::to_string(n) + ". PRESS ANY KEY.");
        return false;
    }
    showDataPlot(p, m, prepareSpectrum(p, m));
    return true;
}

}  // namespace orvex
