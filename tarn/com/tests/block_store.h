// A record's samples as a host keeps them while the engine delivers: in blocks that stay where
// they are. A store that doubles would copy the whole record on the delivering thread, which the
// engine's playback requests wait behind, each time the record's length reaches a power of two.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarn::com::road {

class BlockStore {
public:
    static constexpr std::size_t kBlock = std::size_t{1} << 18;

    // At least `size` samples; those added are silent.
    void Grow(std::size_t size) {
        while (blocks_.size() * kBlock < size)
            blocks_.push_back(std::make_unique<std::int32_t[]>(kBlock));
        size_ = std::max(size_, size);
    }
    std::size_t Size() const { return size_; }
    std::int32_t& operator[](std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
    // Every sample, in order.
    std::vector<std::int32_t> Copy() const {
        std::vector<std::int32_t> all(size_);
        for (std::size_t at = 0; at < size_; at += kBlock)
            std::copy_n(blocks_[at / kBlock].get(), std::min(kBlock, size_ - at),
                        all.begin() + static_cast<std::ptrdiff_t>(at));
        return all;
    }

private:
    std::vector<std::unique_ptr<std::int32_t[]>> blocks_;
    std::size_t size_ = 0;
};

}  // namespace tarn::com::road
