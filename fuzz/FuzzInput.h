// The fuzzer's bytes, taken apart as the fuzzer needs: small numbers, choices and the rest as
// raw bytes. Past the end every read gives zeros, so an input of any length is a whole case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace rds::fuzz {

class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, size_t size) : mP(data), mEnd(data + size) {}

    bool empty() const { return mP == mEnd; }
    size_t remaining() const { return size_t(mEnd - mP); }
    uint8_t byte() { return mP < mEnd ? *mP++ : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        const size_t n = remaining() < sizeof v ? remaining() : sizeof v;
        std::memcpy(&v, mP, n);
        mP += n;
        return v;
    }
    // One of count choices.
    size_t choose(size_t count) { return count == 0 ? 0 : byte() % count; }
    std::vector<uint8_t> bytes(size_t n) {
        if (n > remaining()) n = remaining();
        std::vector<uint8_t> out(mP, mP + n);
        mP += n;
        return out;
    }
    // A length-prefixed piece: one byte of length, then that many bytes.
    std::vector<uint8_t> piece() { return bytes(byte()); }
    std::vector<uint8_t> rest() { return bytes(remaining()); }

  private:
    const uint8_t* mP;
    const uint8_t* mEnd;
};

// Each fuzzer's starting points, written out by the fuzz script as its first corpus.
std::vector<std::vector<uint8_t>> seeds();

// With RDS_FUZZ_SEEDS set to a folder, a fuzzer writes its seeds there and exits: the fuzz
// script's first corpus. Called first thing from each fuzzer's LLVMFuzzerInitialize.
inline void writeSeedsIfAsked() {
    const char* folder = std::getenv("RDS_FUZZ_SEEDS");
    if (folder == nullptr) return;
    int n = 0;
    for (const std::vector<uint8_t>& seed : seeds()) {
        std::ofstream out(std::string(folder) + "/seed-" + std::to_string(n++), std::ios::binary);
        out.write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
    }
    std::exit(0);
}

}  // namespace rds::fuzz
