#pragma once
// Reading a record that a copy of the program on another computer may be replacing at that
// moment, through a share of the films. Such a share (sshfs keeps a file's size for about 20 s)
// can show the new file with the old one's size for a moment: its text then ends early, or short
// of the size the system gave. Such a reading is taken again a few times before the record counts
// as damaged, so that no job fails, and nothing is taken for free, while the other still writes.

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/library/read_file.hpp"

namespace core::library {

/// How many times a record that reads cut short is read in all, and how long apart.
inline constexpr int cut_short_reads = 4;
inline constexpr std::chrono::milliseconds cut_short_wait{150};

/// Tells whether `bytes`, read from a file whose size was given as `size` and that the JSON
/// reader refused with `error`, read cut short: the text ran out before the value did, fewer
/// bytes came than the size said, or the end of them is a zero byte (a page read past the end
/// of a file that shrank).
inline bool reads_cut_short(const SizedBytes& read, const json::Error& error) {
    return error.text_ended || read.bytes.size() < read.size || (!read.bytes.empty() && read.bytes.back() == '\0');
}

/// Reads the JSON record of type `T` in `path`, reading it again, up to `cut_short_reads` times
/// in all and `cut_short_wait` apart, while it reads cut short. Fails with the system's error
/// when the file cannot be read, and with the reader's error of the last reading when it does
/// not parse.
template <class T>
Result<T> read_shared_record(const std::filesystem::path& path, const FileLimit& limit) {
    for (int reading = 1;; ++reading) {
        auto read = read_whole_file_sized(path, limit);
        if (!read) return fail(std::move(read).error());
        auto record = json::from_json_bytes<T>(read->bytes);
        if (record) return std::move(record).value();
        if (reading >= cut_short_reads || !reads_cut_short(*read, record.error()))
            return fail(CoreError::json(std::move(record).error()));
        std::this_thread::sleep_for(cut_short_wait);
    }
}

}  // namespace core::library
