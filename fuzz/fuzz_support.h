#pragma once

// Shared by the fuzz targets: the parsers read files, so each input goes through one scratch
// file per process; their diagnostic lines are dropped, as they would swamp the fuzzer's output.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_support {

// Drops the parsers' diagnostic lines and traces; idempotent.
void silence_diagnostics();

// A path in the temporary folder, unique to this process, ending in `extension`.
std::string scratch_path(const std::string &extension);

// Writes the bytes to path, replacing what was there; aborts when it cannot, since an input
// that never reaches the parser would pass for a clean run.
void write_file(const std::string &path, const std::uint8_t *data, std::size_t size);

} // namespace fuzz_support
