/*
 * Lends out packets and takes them back, filing returned ones under their full size, overhead
 * included. Allocate tries the list for its size and asks the attached kernel on a miss; Return
 * files the packet, then trims the pool towards its byte limit. One mutex guards the lists, the
 * byte total and the count, which must change together; the methods named Locked expect it to be
 * held.
 */
#include "tarn/streaming/free_kernel_audio_packet_list.h"

namespace tarn::studio {

void CTarnFreeKernelAudioPacketList::Attach(IStudioKernel* kernel) {
    std::lock_guard lock(lock_);
    kernel_ = kernel;
}

KernelAudioPacket* CTarnFreeKernelAudioPacketList::Allocate(ULONG sampleBytes) {
    std::lock_guard lock(lock_);
    // Keeps the sum below within 32 bits; a wrapped size would file a large packet among small
    // ones.
    if (kernel_ == nullptr || sampleBytes > 0xFFFFFFFFu - channel::kKernelAudioPacketOverhead)
        return nullptr;
    const ULONG size = sampleBytes + channel::kKernelAudioPacketOverhead;
    if (auto it = bySize_.find(size); it != bySize_.end() && !it->second.empty()) {
        KernelAudioPacket* p = it->second.back();
        it->second.pop_back();
        pooledBytes_ -= size;
        --count_;
        kernel_->ResetKernelAudioPacket(p);
        return p;
    }
    KernelAudioPacket* p = nullptr;
    if (FAILED(kernel_->AllocKernelAudioPacket(&p, sampleBytes)) || p == nullptr) {
        // Pooled packets of other sizes cannot serve this call, so they go back to the kernel
        // before the one retry.
        FreeAllLocked();
        p = nullptr;
        if (FAILED(kernel_->AllocKernelAudioPacket(&p, sampleBytes)) || p == nullptr)
            return nullptr;
    }
    // Return files the packet by this value, so it must equal the key searched above.
    p->allocationSize = size;
    // A miss for an empty packet also stocks the list: up to 3639 spares, 3640 with the one
    // returned. Running out part way is no failure.
    if (sampleBytes == 0) {
        auto& empties = bySize_[size];
        empties.reserve(empties.size() + kEmptyPrefill);
        for (std::size_t i = 1; i < kEmptyPrefill; ++i) {
            KernelAudioPacket* e = nullptr;
            if (FAILED(kernel_->AllocKernelAudioPacket(&e, 0)) || e == nullptr) break;
            e->content = channel::kPacketContentSilence;
            e->allocationSize = size;
            e->byteLength = 0;
            empties.push_back(e);
            pooledBytes_ += size;
            ++count_;
        }
    }
    return p;
}

void CTarnFreeKernelAudioPacketList::Return(KernelAudioPacket* packet) {
    if (packet == nullptr) return;
    std::lock_guard lock(lock_);
    // The receive thread gives a silent packet its request's byte length although it holds no
    // samples.
    if (packet->content == channel::kPacketContentSilence) packet->byteLength = 0;
    bySize_[packet->allocationSize].push_back(packet);
    pooledBytes_ += packet->allocationSize;
    ++count_;
    TrimLocked();
}

void CTarnFreeKernelAudioPacketList::TrimLocked() {
    // Empty packets stay; the trim ends when only they are left.
    for (auto it = bySize_.begin(); pooledBytes_ > limit_ && it != bySize_.end(); ++it) {
        if (it->first <= channel::kKernelAudioPacketOverhead) continue;
        auto& list = it->second;
        while (pooledBytes_ > limit_ && !list.empty()) {
            // The longest unused goes first, since Allocate takes from the back.
            KernelAudioPacket* p = list.front();
            list.erase(list.begin());
            pooledBytes_ -= it->first;
            --count_;
            if (kernel_ != nullptr) kernel_->FreeKernelAudioPacket(p);
        }
    }
}

void CTarnFreeKernelAudioPacketList::FreeAll() {
    std::lock_guard lock(lock_);
    FreeAllLocked();
}

void CTarnFreeKernelAudioPacketList::FreeAllLocked() {
    for (auto& [size, list] : bySize_)
        for (KernelAudioPacket* p : list)
            if (kernel_ != nullptr) kernel_->FreeKernelAudioPacket(p);
    bySize_.clear();
    pooledBytes_ = 0;
    count_ = 0;
}

std::uint64_t CTarnFreeKernelAudioPacketList::PooledBytes() const {
    std::lock_guard lock(lock_);
    return pooledBytes_;
}

std::size_t CTarnFreeKernelAudioPacketList::PooledCount() const {
    std::lock_guard lock(lock_);
    return count_;
}

void CTarnFreeKernelAudioPacketList::SetByteLimit(std::uint64_t limit) {
    std::lock_guard lock(lock_);
    limit_ = limit;
    TrimLocked();
}

}  // namespace tarn::studio
