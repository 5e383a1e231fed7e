// SeedLink 3.1 over a WebSocket, read as the byte stream SeedLink is: replies and packets are
// taken from the bytes received whatever the messages' boundaries are (a server may send a
// reply's lines in separate messages, or several packets in one), in text or binary messages.
// Packets are "SL", six hexadecimal digits of sequence number and a 512-byte miniSEED record.
import { miniseed } from "seisplotjs";

export const SUBPROTOCOL = "SeedLink3.1";
const PACKET = 520;
const MAX_LINE = 1024;

export class SeedLinkSocket {
  // commands: sent one by one after HELLO, each answered by OK (e.g. STATION, SELECT, TIME);
  // END then starts the stream.
  constructor(url, commands, { onRecord, onError, onClose }) {
    this.url = url;
    this.commands = commands;
    this.onRecord = onRecord;
    this.onError = onError;
    this.onClose = onClose;
    this.bytes = new Uint8Array(0);
    this.phase = "closed";
    this.helloLines = [];
    this.packets = 0;
    this.ws = null;
  }

  connect() {
    let ws;
    try {
      ws = new WebSocket(this.url, SUBPROTOCOL);
    } catch (e) {
      this.fail(`cannot open ${this.url}: ${e.message}`);
      return;
    }
    this.ws = ws;
    ws.binaryType = "arraybuffer";
    ws.onopen = () => {
      this.phase = "hello";
      this.send("HELLO");
    };
    ws.onmessage = (event) => {
      const chunk =
        typeof event.data === "string" ? new TextEncoder().encode(event.data) : new Uint8Array(event.data);
      this.take(chunk);
    };
    ws.onerror = () => this.fail(`the WebSocket ${this.url} failed`);
    ws.onclose = (event) => {
      if (this.ws !== ws) return;
      this.ws = null;
      const was = this.phase;
      this.phase = "closed";
      if (this.onClose) this.onClose(was, event);
    };
  }

  close() {
    const ws = this.ws;
    this.ws = null;
    this.phase = "closed";
    if (ws) ws.close();
  }

  send(line) {
    if (this.ws && this.ws.readyState === WebSocket.OPEN) this.ws.send(`${line}\r\n`);
  }

  fail(reason) {
    if (this.phase === "failed") return;
    this.phase = "failed";
    const ws = this.ws;
    this.ws = null;
    if (ws) ws.close();
    if (this.onError) this.onError(new Error(reason));
  }

  take(chunk) {
    const joined = new Uint8Array(this.bytes.length + chunk.length);
    joined.set(this.bytes);
    joined.set(chunk, this.bytes.length);
    this.bytes = joined;
    let at = 0;
    while (this.phase !== "failed" && this.phase !== "closed") {
      const used = this.phase === "stream" ? this.packet(at) : this.reply(at);
      if (used === 0) break;
      at += used;
    }
    this.bytes = this.bytes.slice(at);
  }

  // One reply line of the handshake; returns the bytes used (0: not complete yet).
  reply(at) {
    let end = -1;
    for (let i = at; i < this.bytes.length; i++) {
      if (this.bytes[i] === 10) {
        end = i;
        break;
      }
    }
    if (end < 0) {
      if (this.bytes.length - at > MAX_LINE) this.fail("the server's reply line is too long");
      return 0;
    }
    const line = new TextDecoder().decode(this.bytes.subarray(at, end)).replace(/\r$/, "");
    if (this.phase === "hello") {
      this.helloLines.push(line);
      if (this.helloLines.length === 2) this.next(0);
    } else if (this.phase.startsWith("command:")) {
      const i = Number(this.phase.slice(8));
      if (line.trim() !== "OK") {
        this.fail(`"${this.commands[i]}" answered "${line.trim()}"`);
      } else {
        this.next(i + 1);
      }
    }
    return end - at + 1;
  }

  next(i) {
    if (i < this.commands.length) {
      this.phase = `command:${i}`;
      this.send(this.commands[i]);
    } else {
      this.phase = "stream";
      this.send("END");
    }
  }

  // One packet of the stream; returns the bytes used (0: not complete yet).
  packet(at) {
    if (this.bytes.length - at < PACKET) return 0;
    const b = this.bytes;
    if (b[at] !== 0x53 || b[at + 1] !== 0x4c) {
      this.fail("the stream lost its packet framing");
      return 0;
    }
    const header = new TextDecoder().decode(b.subarray(at, at + 8));
    this.packets++;
    // INFO packets ("SLINFO") carry no data for the page
    if (!header.startsWith("SLINFO")) {
      try {
        const view = new DataView(b.buffer, b.byteOffset + at + 8, PACKET - 8);
        this.onRecord(miniseed.parseSingleDataRecord(view), parseInt(header.slice(2), 16));
      } catch (e) {
        this.fail(`a packet could not be read: ${e.message}`);
      }
    }
    return PACKET;
  }
}
