// Serial ports COM1 and COM2 of the emulated PC, mapped to host devices (--com1, --com2).
// A host device that is not a terminal (a FIFO or a plain file) is used as it is, without
// line settings. Every operation is written to the event log.
//
// An open terminal has a reader thread that sleeps on the device and takes every byte off it
// as it arrives, noting the host's UTC and monotonic clocks of each read (SerialChunk), so
// that the time a byte came is known to within the read latency even while the emulated PC
// draws. The program still sees the bytes only through the receive buffer, when it services
// the port, as before. Other devices are read when the port is serviced, and stamped then.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/machine.h"

namespace pc {

// Opens COM1 (port 1) or COM2 (port 2) with a parameter text such as
// "COM1:9600,N,8,1,BIN,RB19200,CD0,CS0,DS0,OP0": speed, parity, data bits, stop bits, binary
// mode, receive buffer size; the modem-line limits are accepted. Logs
// "serial open COM1 <parameter text>", or "serial error COM1 <reason>" and returns false.
bool openSerial(Machine& m, int port, std::string_view parameters, std::string& error);
// "COM2" for port 2, "COM1" for any other.
std::string portName(int port);
bool serialIsOpen(const Machine& m, int port);
// Buffered write; logs "serial send COM1 0D 52 54 0D".
bool serialWrite(Machine& m, int port, std::span<const uint8_t> bytes, std::string& error);
// One byte straight to the line, ahead of queued output; logs "serial direct COM1 50".
bool serialSendDirect(Machine& m, int port, uint8_t byte, std::string& error);
// Moves bytes that arrived on the host device into the receive buffer (the backends call this
// while waiting), with their chunks in `chunks`; sets `overflowed` when the buffer is full,
// and `lineError` when a terminal line hangs up (the other end closed, a USB adapter pulled
// out) or reading it fails.
void serviceSerial(Machine& m);
// Why the open port can no longer be trusted: its line error, or the receive buffer overflow;
// empty while it is sound. The reason names the host device.
std::string serialDeviceError(const Machine& m, int port);
// Takes the bytes a terminal with fault marking delivered: data bytes go to the receive buffer
// (overflow as in serviceSerial), a marked byte sets the line error. Exposed for the tests.
void takeMarkedInput(SerialPort& p, std::span<const uint8_t> bytes);
// Services the ports and tells whether the serial lines brought news: bytes received, a receive
// buffer overflow or a line error. The one rule both front ends and the program's waits use.
bool takeSerialNews(Machine& m);
// Sleeps until the serial lines bring news (as takeSerialNews tells it) or the clock reaches
// `deadline`; true on news, and at once (true) when a stop signal came (stop_request.h). It
// looks at neither the keyboard nor the window.
bool waitSerialNews(Machine& m, double deadline);
// waitSerialNews for waits that must not wake for pending keys.
void waitSerialUntil(Machine& m, double deadline);
int serialBytesWaiting(Machine& m, int port);
// Takes one received byte (counted in `takenTotal`; the chunks of bytes taken are dropped);
// false when none is waiting.
bool serialReadByte(Machine& m, int port, uint8_t& byte);
// Closes the port (logs "serial close COM1"); nothing when it is not open.
void closeSerial(Machine& m, int port);
// True when the open port's host device is a FIFO: one pipe for both directions, so what is
// sent comes back as received bytes.
bool serialIsFifo(const Machine& m, int port);
// What chose the port's host device (SerialPort::deviceSource), "--com1" or "--com2" when
// nothing was recorded.
std::string serialDeviceSource(const Machine& m, int port);
// Host descriptors of the open ports, for backends that wait on them (-1 when closed).
int serialDescriptor(const Machine& m, int port);

}  // namespace pc
