// ORVEX.CFG as the tests hand it to the real program: one settings record.
#pragma once

#include <string>

#include "orvex_run.h"
#include "shell/settings.h"

namespace orvex::testing_support {

// The record's 36 bytes.
inline std::string settingsBytes(const Settings& s) {
    const SettingsRecord record = encodeSettings(s);
    return {record.begin(), record.end()};
}

// The files of a run whose ORVEX.CFG holds `s`.
inline Files settingsFile(const Settings& s) {
    return {{kSettingsFile, settingsBytes(s)}};
}

}  // namespace orvex::testing_support
