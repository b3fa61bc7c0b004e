#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "AdapterHold.h"
#include "LockModel.h"

// A simulated lock on a pseudo-terminal. It checks every frame it receives the way the real
// lock does (length, CRC) and answers every command from its own state. Faults are scripted
// per request so tests can drive the tool's retry and flush rules; every frame received is
// recorded so tests assert on the bytes on the wire.

// Silence after which the bytes of an unfinished frame are dropped.
inline constexpr std::chrono::milliseconds InterByteGap{50};
// One byte at 9600 baud, 8N1: ten bits.
inline constexpr std::chrono::nanoseconds WireByteTime{10'000'000'000LL / 9600};

struct VirtualLockOptions {
    VirtualLockState state;
    bool pace9600 = false;       // deliver and send bytes at 9600-baud wire speed
    // A loopback plug instead of a lock: every byte received goes back, nothing is answered.
    bool echo = false;
    // The lock's own line speed. A tool at another speed receives what its UART makes of the
    // replies (ReceivedAtSpeed); empty: the lock answers at whatever speed the tool set.
    std::optional<unsigned> baud;
    // Hold the bytes sent as a USB adapter's latency timer does (see AdapterHold); 0: none.
    std::chrono::milliseconds adapterLatency{0};
    std::string symlinkPath;     // also make this symlink to the pseudo-terminal
    // The image an upgrade should deliver; when set, a finished upgrade is compared with it.
    std::vector<std::uint8_t> expectedImage;
    // Called on the lock's thread, without the lock's mutex held: each frame as it is recorded,
    // and the upgrade record once an upgrade has finished.
    std::function<void(const ReceivedFrame&)> onFrame;
    std::function<void(const UpgradeRecord&)> onUpgradeFinished;
    // Each batch of bytes as it goes to the tool: what the adapter passes on at once.
    std::function<void(std::span<const std::uint8_t>)> onDelivered;
};

class VirtualLock {
public:
    explicit VirtualLock(VirtualLockOptions options = {});
    ~VirtualLock();
    VirtualLock(const VirtualLock&) = delete;
    VirtualLock& operator=(const VirtualLock&) = delete;

    // Opens the pseudo-terminal and serves it on a thread; false when no pty could be made
    // (or the symlink path is taken by something that is not a symlink).
    bool Start();
    void Stop();
    // The path of the pseudo-terminal's slave side, for KASETRON_PORTS.
    std::string Path() const;

    void AddFault(const VirtualLockFault& fault);

    VirtualLockState State() const;
    void SetState(const VirtualLockState& state);
    std::vector<ReceivedFrame> Frames() const;
    // Frames received with the given command byte (sound or not).
    int CountFrames(std::uint8_t command) const;
    void ClearFrames();
    // Waits until at least `count` frames are recorded; false when the timeout passed first.
    bool WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) const;
    UpgradeRecord Upgrade() const;
    bool HungUp() const;

private:
    using Instant = std::chrono::nanoseconds;  // on CLOCK_MONOTONIC

    bool OpenPty();
    bool MakeSymlink();
    void RemoveSymlink();
    void CloseAll();
    void Serve();
    void TakeBytes(std::span<const std::uint8_t> bytes, Instant arrival);
    void DropPending();
    void HandleFrame(std::vector<std::uint8_t> frame, Instant firstByte);
    std::optional<LockResponse> RecordAndAnswer(std::vector<std::uint8_t> bytes, bool sound);
    std::vector<std::uint8_t> AsTheToolReceives(std::vector<std::uint8_t> reply) const;
    void Send(std::span<const std::uint8_t> bytes);
    bool Emit(std::span<const std::uint8_t> bytes, Instant leftTheLock);
    bool ReleaseHeld();
    bool WriteAll(std::span<const std::uint8_t> bytes);
    std::optional<Instant> NextTimer() const;
    bool WaitUntil(Instant deadline);
    bool Sleep(Instant deadline) const;
    void HangUp();

    VirtualLockOptions options_;
    std::string path_;
    int master_ = -1;
    int slave_ = -1;        // our own hold on the slave, so the master never sees a hang-up
    int wakeRead_ = -1;     // written once by Stop to end every wait of the thread
    int wakeWrite_ = -1;
    bool linkMade_ = false;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> hungUp_{false};

    // Frame assembly; touched by the serving thread only.
    std::vector<std::uint8_t> pending_;
    Instant pendingSince_{};
    Instant lastByteAt_{};
    Instant receiverFreeAt_{};
    // The adapter between the lock and the tool; touched by the serving thread only.
    AdapterHold adapter_{options_.adapterLatency};

    mutable std::mutex mutex_;
    mutable std::condition_variable framesChanged_;
    LockModel model_;
    std::vector<ReceivedFrame> frames_;
};
