#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>

#include "station/http/http_parts.h"

// An answer streamed from files, a dataselect answer once planned on the archive worker or a
// page file: runs of a file go to the socket with sendfile(2), with no copy through the program;
// ring records are copied into one buffer and written. A client that takes nothing for
// writeTimeout is dropped. After a few MiB the session lets the other clients' handlers run
// before it goes on.
namespace orvex::station {

namespace {

// sendfile(2) has no MSG_NOSIGNAL: on a connection the peer has reset it raises SIGPIPE,
// which would end a program that has not set the signal aside. The signal is blocked on this
// thread for the call and, when the call raised it, taken off again before it is unblocked,
// so the peer's reset is an error of this connection and nothing else. (A call can raise it
// and still return the bytes it sent before the reset, so the pending set is what tells.)
ssize_t sendfileQuietly(int socket, int file, off_t* offset, size_t count) {
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    const ssize_t n = ::sendfile(socket, file, offset, count);
    const int error = errno;
    sigpending(&pending);
    if (!pendingBefore && sigismember(&pending, SIGPIPE) == 1) {
        const timespec none{};
        while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return n;
}

}  // namespace

void HttpSession::FileHandle::reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    path.clear();
}

void HttpSession::streamAnswer(std::string head, std::shared_ptr<DataselectPlan> body) {
    plan = std::move(body);
    cursor = {};
    header = std::move(head);
    stream.expires_after(limits().writeTimeout);
    asio::async_write(stream, asio::buffer(header),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                          if (ec) return self->endStreaming(false);
                          self->sendNext();
                      });
}

void HttpSession::sendNext() {
    if (!plan) return;
    size_t sentNow = 0;
    beast::error_code ec;
    stream.socket().native_non_blocking(true, ec);
    while (cursor.piece < plan->pieces.size()) {
        const DataPiece& piece = plan->pieces[cursor.piece];
        if (piece.record) return writeRingRecords();
        if (file.path != piece.path) {
            file.reset();
            file.fd = ::open(piece.path.c_str(), O_RDONLY | O_CLOEXEC);
            if (file.fd < 0) return endStreaming(false);
            file.path = piece.path;
        }
        if (sentNow >= 4 * limits().chunkBytes) {
            return asio::post(server->io, [self = shared_from_this()] { self->sendNext(); });
        }
        auto offset = static_cast<off_t>(piece.offset + cursor.offset);
        const size_t want = static_cast<size_t>(
            std::min<uint64_t>(piece.length - cursor.offset, limits().chunkBytes));
        const ssize_t n = sendfileQuietly(stream.socket().native_handle(), file.fd, &offset, want);
        if (n > 0) {
            sentNow += static_cast<size_t>(n);
            cursor.offset += static_cast<uint64_t>(n);
            if (cursor.offset >= piece.length) {
                ++cursor.piece;
                cursor.offset = 0;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return waitWritable();
        // An error, or a file shorter than planned: the answer is cut short and the
        // connection closes, so the client sees fewer bytes than announced.
        return endStreaming(false);
    }
    endStreaming(true);
}

void HttpSession::waitWritable() {
    writeTimer.expires_after(limits().writeTimeout);
    writeTimer.async_wait([weak = weak_from_this()](beast::error_code ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->close();
    });
    stream.socket().async_wait(tcp::socket::wait_write,
                               [self = shared_from_this()](beast::error_code ec) {
                                   self->writeTimer.cancel();
                                   if (ec) return self->endStreaming(false);
                                   self->sendNext();
                               });
}

void HttpSession::writeRingRecords() {
    writeBuffer.clear();
    while (cursor.piece < plan->pieces.size() && plan->pieces[cursor.piece].record &&
           writeBuffer.size() < limits().chunkBytes) {
        const auto& bytes = plan->pieces[cursor.piece].record->bytes;
        writeBuffer.insert(writeBuffer.end(), bytes.begin(), bytes.end());
        ++cursor.piece;
    }
    stream.expires_after(limits().writeTimeout);
    asio::async_write(stream, asio::buffer(writeBuffer),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                          if (ec) return self->endStreaming(false);
                          self->sendNext();
                      });
}

void HttpSession::endStreaming(bool complete) {
    if (!plan) return;
    plan.reset();
    file.reset();
    writeBuffer.clear();
    releaseSlot();
    if (!complete || !keepAlive || server->stopped) return close();
    readRequest();
}

}  // namespace orvex::station
