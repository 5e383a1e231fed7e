// The open connection to the recorder while the live trace runs: the port, the direct sending
// of single command bytes, the sample words of the stream, and the two waits that find the
// word boundary after a channel digit and wait for one update block.
//
// The recorder sends its words in bursts, and every burst begins with a whole word. Once the
// boundary is found, the link finds it again at every burst: the first byte after a pause in
// the line (kBurstPauseMicros, judged from the serial port's arrival stamps) is the low byte
// of a word. A burst of odd length lost (or gained) a byte somewhere, and where cannot be
// told: its bytes not yet read are dropped, the loss is logged, and the words go on from the
// next burst, their stream index counting the lost words.
//
// The link sits on the emulated PC's serial port and never touches a descriptor itself. A
// device error (the port does not open, the line hangs up or fails, the receive buffer
// overflows, a byte cannot be sent) is kept in `error`; from then on the link is unusable and
// the caller ends the live trace through its error recovery.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "live_sink.h"
#include "platform/machine.h"

namespace orvex {

inline constexpr double kSettleSeconds = 0.1;  // after a channel digit; also the pause length
inline constexpr double kAnswerSeconds = 5.0;  // first byte after a channel digit
inline constexpr double kBlockSeconds = 30.0;  // one update block
// A stream that never pauses for the settle time is given up after this long.
inline constexpr double kPauseSearchSeconds = 5.0;
// A pause in the line, which begins a burst: no byte for longer than this, beyond the line
// time of the bytes read after it. 20 ms is about 19 bytes at 960 bytes a second, clearly
// more than the gaps within a burst: a byte every 1.04 ms, delivered by the host in pieces
// at most 16 ms apart (the USB serial adapters' latency timer); a read that comes late finds
// the bytes that flowed meanwhile and so no pause. A recorder whose pauses are shorter
// (above about 470 words a second in bursts of a second) shows no bursts.
inline constexpr int64_t kBurstPauseMicros = 20'000;

// Where a burst begins: its first byte's place among the bytes received since the port
// opened, and when it came (as BurstArrival).
struct BurstStart {
    uint64_t position = 0;
    int64_t utcMicros = 0;
    int64_t monoMicros = 0;
};

struct RecorderLink {
    pc::Machine* machine = nullptr;
    int comPort = 1;  // the setting: 1 = COM1, anything else COM2
    int port = 0;     // the platform's port number while open, 0 when closed
    std::string error;
    // Since the word boundary was found: the stream index of the next word, and the bursts
    // whose first word has been read (takeBursts hands them over).
    uint64_t nextWord = 0;
    std::vector<BurstArrival> bursts;
    // The bursts that begin among the bytes received and not yet read; the port's chunks up
    // to byte `scanned` have been looked at.
    std::deque<BurstStart> starts;
    uint64_t scanned = 0;
};

// Opens COM1 (comPort 1) or COM2 (any other value) with the recorder's parameter text.
// False, with `error` set, when the device cannot be opened or is a FIFO (a FIFO gives back
// what is written into it, so the stream would hold the commands sent). A FIFO stays open
// until close(), for the refusal to be told first.
bool open(RecorderLink& link, pc::Machine& m, int comPort);
void close(RecorderLink& link);
bool isOpen(const RecorderLink& link);
// The byte goes out at once, ahead of anything queued. False on a device error.
bool sendDirect(RecorderLink& link, uint8_t byte);
// Received bytes not yet read; 0 (with `error` set) once the device has failed.
int bytesWaiting(RecorderLink& link);
// Drops exactly the bytes counted by bytesWaiting at this moment.
void discardWaiting(RecorderLink& link);
// Whole words the next reads can take, counting the realignment at bursts; 0 (with `error`
// set) once the device has failed.
int wordsWaiting(RecorderLink& link);
// The next word (two bytes, low byte first, as a signed word) and its stream index, after
// dropping what is left of a burst of odd length before it (logged); false when no whole
// word is waiting. A word that begins a burst adds the burst's arrival to `bursts`.
bool readWord(RecorderLink& link, int16_t& word, uint64_t& index);
// The bursts noted since the last call, oldest first.
std::vector<BurstArrival> takeBursts(RecorderLink& link);

enum class SelectResult { Ready, NotResponding, NoPause, Cancelled, DeviceError };

// Sends the channel digit and finds the word boundary at the next pause of the stream; the
// stream index starts at 0 with the first word after it. A stream that does not pause within
// the pause search time is taken from its start when that came after a silence (a recorder
// that fills the line pauses only before its first burst); otherwise it gives NoPause. Esc
// pressed during its waits gives Cancelled; other keys pressed meanwhile are dropped.
SelectResult selectChannel(RecorderLink& link, int channel);

enum class BlockResult { Ready, TimedOut, DeviceError };

// Waits until `wordCount` words are waiting, for at most the block time. Keys pressed
// meanwhile stay in the keyboard buffer. After the line hung up or failed, Ready while a whole
// block received before is still waiting (readWord takes it), then DeviceError.
BlockResult awaitBlock(RecorderLink& link, int wordCount);

// Takes what the line brought; false, with `error` set, once the line has hung up or failed
// (for the trace's prompts, which must notice a hang-up at once). A full receive buffer is
// not the line's fault: the next block's wait reports it.
bool lineSound(RecorderLink& link);

}  // namespace orvex
