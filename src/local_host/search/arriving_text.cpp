#include "local_host/search/arriving_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace corbelwick::local_host {

namespace {

// A window that holds two pieces and a line's start between drops: the piece scanned
// and the one read ahead stay in the processor's cache.
constexpr std::size_t kFirstBufferBytes = 4 * ArrivingText::kPieceBytes;

// Each byte lies at the same place in a page of the buffer as in a page of the file, so
// the kernel copies every read between equally aligned addresses (on some processors a
// copy between unequally aligned ones takes twice as long).
constexpr std::size_t kPageBytes = 4096;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// The length of the character a byte starts, as its high bits say (1 for a byte that
// starts none: the text check refuses it).
std::size_t sequence_length(char c) {
    auto const byte = static_cast<unsigned char>(c);
    return byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
}

}  // namespace

void ArrivingText::make_room() {
    TextBuffer& buffer = *buffer_;
    std::size_t used = end_ - base_;
    // Released bytes go whenever the window would pass the first buffer's size (even in
    // a buffer grown for an earlier text), so the bytes in use stay in the cache.
    std::size_t const kept_from = std::min(released_, end_) / kPageBytes * kPageBytes;
    if (used + kPieceBytes > std::min(buffer.size, kFirstBufferBytes) && kept_from > base_) {
        std::size_t const dropped = kept_from - base_;
        std::memmove(buffer.bytes, buffer.bytes + dropped, used - dropped);
        base_ += dropped;
        used -= dropped;
    }
    // A piece's room; at the expected end, one byte shows the end of the file.
    std::size_t const expected = reader_->expected_size();
    if (buffer.size - used >= (end_ >= expected ? 1 : kPieceBytes)) return;
    // Growing: room for the rest of the file as expected at once (no copy after copy for
    // a long line or a text wanted whole), past that twice the room each time.
    std::size_t wanted = std::max(used + kPieceBytes, kFirstBufferBytes);
    if (buffer.size >= kFirstBufferBytes) {
        std::size_t const expected_rest = expected + 1 > base_ ? expected + 1 - base_ : 0;
        wanted = expected_rest >= wanted ? expected_rest : std::max(wanted, 2 * buffer.size);
    }
    auto grown = std::make_unique_for_overwrite<char[]>(wanted + kPageBytes);
    auto* const start = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(grown.get()) + kPageBytes - 1) /
                                                kPageBytes * kPageBytes);
    if (used > 0) std::memcpy(start, buffer.bytes, used);
    buffer.memory = std::move(grown);
    buffer.bytes = start;
    buffer.size = wanted;
}

bool ArrivingText::read_more() {
    if (complete_) return false;
    make_room();
    std::size_t const used = end_ - base_;
    std::size_t const room = std::min(kPieceBytes, buffer_->size - used);
    auto got = reader_->read_some(buffer_->bytes + used, room);
    if (!got) {
        failure_ = std::move(got).error();
        complete_ = true;
    } else if (*got == 0) {
        complete_ = true;
    } else {
        end_ += *got;
    }
    return true;
}

void ArrivingText::read_to(std::size_t offset) {
    while (end_ < offset && read_more()) {
    }
}

void ArrivingText::read_all() {
    while (read_more()) {
    }
}

std::size_t ArrivingText::read_piece(std::size_t begin, std::size_t length) {
    // What has arrived past `begin`, and one more read when that is not a character
    // (four bytes) long: the bytes in hand are scanned while the read is fresh, and
    // nothing is read ahead only to be moved when released bytes are dropped.
    while (end_ < begin + 4 && read_more()) {
    }
    std::size_t end = std::min(begin + length, end_);
    if (end < end_) {
        // At most three bytes of a character follow its first.
        for (int back = 0; back < 3 && end > begin + 1 && is_continuation(bytes(end, end + 1)[0]); ++back)
            --end;
    } else if (!complete_) {
        // The last character may not have arrived whole: the piece ends before it.
        std::size_t first = end - 1;
        while (first > begin && end - first < 4 && is_continuation(bytes(first, first + 1)[0]))
            --first;
        if (first > begin && first + sequence_length(bytes(first, first + 1)[0]) > end)
            end = first;
    }
    return end;
}

}  // namespace corbelwick::local_host
