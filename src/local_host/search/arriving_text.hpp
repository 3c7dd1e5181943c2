#pragma once
// A file's text as it is read: pieces are read on demand into a buffer that holds a
// window of the file, so the matching can check and scan each piece while it is still
// in the processor's cache. Reading a whole file into memory and scanning it after
// costs two more trips through main memory, which is most of the time a search takes.
//
// Offsets are those of the whole text. The reader of the text says which bytes it no
// longer wants (release_before); a later read may drop them, whole pages at a time, to
// make room, moving the rest to the start of the buffer. So views of the bytes stay good
// until the next read.
// The window grows as far as the bytes still wanted need (a long line, or the whole
// text for matching that needs it): at most one file.
//
// A read that fails ends the text where it failed; the failure is kept for the caller,
// who drops what was found in such a text.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "local_host/host_error.hpp"

namespace corbelwick::local_host {

// Where a file's bytes come from.
class FileReader {
public:
    virtual ~FileReader() = default;
    // Reads at most `room` bytes (never 0) into `into`; 0 at end of file.
    virtual HostResult<std::size_t> read_some(char* into, std::size_t room) = 0;
    // The size the file is expected to have (0: unknown), to make room once.
    virtual std::size_t expected_size() const { return 0; }
};

// Memory for texts as they arrive, kept from one text to the next.
struct TextBuffer {
    std::unique_ptr<char[]> memory;
    char* bytes = nullptr;  // within `memory`, at the start of a page
    std::size_t size = 0;
};

class ArrivingText {
public:
    // Bytes are read in pieces of this size.
    static constexpr std::size_t kPieceBytes = 128 * 1024;

    ArrivingText(FileReader& reader, TextBuffer& buffer) : reader_(&reader), buffer_(&buffer) {}
    // A text that is whole from the start.
    explicit ArrivingText(std::string_view whole) : whole_(whole), end_(whole.size()), complete_(true) {}

    // The offset of the first byte kept, and the one after the last byte arrived.
    std::size_t base() const { return base_; }
    std::size_t end() const { return end_; }
    // Whether no more bytes will arrive (end of file, or a failed read).
    bool complete() const { return complete_; }
    // The bytes [from, to): kept and arrived (base() <= from <= to <= end()).
    std::string_view bytes(std::size_t from, std::size_t to) const {
        char const* data = reader_ == nullptr ? whole_.data() : buffer_->bytes;
        return {data + (from - base_), to - from};
    }

    // Reads until the bytes before `offset` have arrived or the text is complete.
    void read_to(std::size_t offset);
    // Reads one more piece; false when the text was already complete.
    bool read_more();
    void read_all();
    // The piece that starts at `begin`: what has arrived (a read more when too little
    // has), at most `length` bytes, ending where a character starts or where a
    // complete text ends. Empty only at the end of a complete text.
    std::size_t read_piece(std::size_t begin, std::size_t length);

    // Bytes before `offset` are no longer wanted.
    void release_before(std::size_t offset) {
        if (offset > released_) released_ = offset;
    }

    std::optional<HostError> const& failure() const { return failure_; }

private:
    // Room for one more piece: drops the bytes released, then grows.
    void make_room();

    FileReader* reader_ = nullptr;
    TextBuffer* buffer_ = nullptr;
    std::string_view whole_;
    std::size_t base_ = 0;
    std::size_t end_ = 0;
    std::size_t released_ = 0;
    bool complete_ = false;
    std::optional<HostError> failure_;
};

}  // namespace corbelwick::local_host
