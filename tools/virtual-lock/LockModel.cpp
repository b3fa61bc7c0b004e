/*
 * Carries out one request at a time against the lock's state and builds the reply frame, which a
 * scripted fault may then spoil. Respond is the way in: it snapshots the state, lets Answer run
 * the command, asks TakeFault for a due fault, and puts the snapshot back when the tool will not
 * get a usable reply. An upgrade has to come as start, blocks in number order, then finish; the
 * progress kept between requests decides between Ack and Nak. There is no locking here, so the
 * caller has to serialise access.
 */
#include "LockModel.h"

#include <algorithm>
#include <utility>

#include "LockFrames.h"

namespace {

using VirtualLockFaults::Kind;

constexpr unsigned RecordsPerPage = 64;

void PutLe16(std::vector<std::uint8_t>& bytes, std::uint16_t value)
{
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// A block number narrows the fault to UpgradeBlock requests, so combined with a different command
// it matches nothing. The size check keeps ReadLe16 inside a request too short to hold a number.
bool Matches(const VirtualLockFault& fault, std::span<const std::uint8_t> body)
{
    if (fault.command && *fault.command != body[0]) {
        return false;
    }
    if (!fault.block) {
        return true;
    }
    return body[0] == CmdUpgradeBlock && body.size() >= 3 && ReadLe16(body, 1) == *fault.block;
}

// Faults whose reply still reaches the tool intact: the command has been carried out.
bool KeepsState(Kind kind)
{
    return kind == Kind::Delay || kind == Kind::ExtraBytes;
}

// The reply is a complete frame from MakeFrame, so it has length bytes to overwrite and a last
// byte to damage or drop.
LockResponse Spoil(const VirtualLockFault& fault, std::vector<std::uint8_t> reply)
{
    LockResponse response;
    switch (fault.kind) {
    case Kind::Nak:
        response.bytes = MakeFrame(std::array{Nak});
        break;
    case Kind::Silence:
        break;
    case Kind::BadCrc:
        // Flipping every bit of the CRC's high byte guarantees a mismatch.
        reply.back() ^= 0xFF;
        response.bytes = std::move(reply);
        break;
    case Kind::Length4:
    case Kind::Length133:
        // Only the field changes: the number of bytes sent stays the same, and the CRC still
        // belongs to the old length.
        reply[0] = 0;
        reply[1] = fault.kind == Kind::Length4 ? 4 : 133;
        response.bytes = std::move(reply);
        break;
    case Kind::ShortFrame:
        reply.pop_back();
        response.bytes = std::move(reply);
        break;
    case Kind::ExtraBytes:
        reply.insert(reply.end(), VirtualLockFaults::StrayBytes.begin(), VirtualLockFaults::StrayBytes.end());
        response.bytes = std::move(reply);
        break;
    case Kind::Garbage:
        response.bytes.assign(VirtualLockFaults::GarbageBytes.begin(), VirtualLockFaults::GarbageBytes.end());
        break;
    case Kind::Delay:
        response.bytes = std::move(reply);
        response.delayMs = fault.delayMs;
        break;
    case Kind::HangUp:
        response.hangUp = true;
        break;
    }
    return response;
}

}  // namespace

LockModel::LockModel(VirtualLockState initialState, std::vector<std::uint8_t> expectedImage)
    : state(initialState), expectedImage_(std::move(expectedImage))
{
}

// The body must hold at least the command byte. The command runs before any fault is looked up,
// because most faults are made out of the normal reply.
LockResponse LockModel::Respond(std::span<const std::uint8_t> body)
{
    const VirtualLockState stateBefore = state;
    UpgradeRecord upgradeBefore = upgrade;
    const bool finishedBefore = upgrade.finished;
    std::vector<std::uint8_t> reply = MakeFrame(Answer(body[0], body.subspan(1)));

    LockResponse response;
    const std::optional<VirtualLockFault> fault = TakeFault(body);
    if (!fault) {
        response.bytes = std::move(reply);
    } else {
        response = Spoil(*fault, std::move(reply));
        if (!KeepsState(fault->kind)) {
            state = stateBefore;
            upgrade = std::move(upgradeBefore);
        }
    }
    // Compared after the rollback, so a finish whose reply was spoiled is not reported; the retry
    // that succeeds is.
    response.upgradeFinished = upgrade.finished && !finishedBefore;
    return response;
}

void LockModel::AddFault(const VirtualLockFault& fault)
{
    // TakeFault picks a fault before it looks at the count, so one stored with a count of 0 would
    // still strike once.
    if (fault.count > 0) {
        faults_.push_back(fault);
    }
}

std::optional<VirtualLockFault> LockModel::TakeFault(std::span<const std::uint8_t> body)
{
    std::optional<VirtualLockFault> chosen;
    for (VirtualLockFault& fault : faults_) {
        if (!Matches(fault, body)) {
            continue;
        }
        // The loop runs on after a fault is chosen, so that later faults also count this request
        // against their skip. With skip 1 and count 2, the first match passes, the second and
        // third are hit, and the fault is then erased.
        if (fault.skip > 0) {
            --fault.skip;
        } else if (!chosen) {
            chosen = fault;
            --fault.count;
        }
    }
    std::erase_if(faults_, [](const VirtualLockFault& fault) { return fault.count <= 0; });
    return chosen;
}

std::vector<std::uint8_t> LockModel::Answer(std::uint8_t command, std::span<const std::uint8_t> payload)
{
    switch (command) {
    case CmdIdentify:
        return payload.empty() ? IdentifyData() : std::vector{Nak};
    case CmdReadSettings:
        return payload.empty() ? SettingsData() : std::vector{Nak};
    case CmdWriteSettings:
        return {WriteSettings(payload)};
    case CmdEnableCardEnrolment:
        if (!payload.empty()) {
            return {Nak};
        }
        state.cardEnrolmentEnabled = true;
        return {Ack};
    case CmdUpgradeStart:
        return {StartUpgrade(payload)};
    case CmdUpgradeBlock:
        return {TakeBlock(payload)};
    case CmdUpgradeFinish:
        return {FinishUpgrade(payload)};
    default:
        return {Nak};
    }
}

std::vector<std::uint8_t> LockModel::IdentifyData() const
{
    std::vector<std::uint8_t> data;
    // Words go out low byte first: type code 0x08E8 becomes E8 08.
    PutLe16(data, state.typeCode);
    PutLe16(data, state.deviceWord);
    PutLe16(data, state.version);
    return data;
}

std::vector<std::uint8_t> LockModel::SettingsData() const
{
    // Settings and both cards make 8 + 10 + 10 = 28 bytes, of which WriteSettings can change just
    // the first 8.
    std::vector<std::uint8_t> data(state.settings.begin(), state.settings.end());
    data.insert(data.end(), state.card1.begin(), state.card1.end());
    data.insert(data.end(), state.card2.begin(), state.card2.end());
    return data;
}

std::uint8_t LockModel::WriteSettings(std::span<const std::uint8_t> payload)
{
    if (payload.size() != state.settings.size()) {
        return Nak;
    }
    // The reply is Ack either way; the tool can notice the difference only by reading the settings
    // back.
    if (state.storedOnWrite) {
        state.settings = *state.storedOnWrite;
    } else {
        std::ranges::copy(payload, state.settings.begin());
    }
    return Ack;
}

std::uint8_t LockModel::StartUpgrade(std::span<const std::uint8_t> payload)
{
    if (payload.size() != UpgradeHeaderBytes) {
        return Nak;
    }
    // A new start is accepted at any time and discards the blocks and results of the upgrade
    // before it.
    upgrade = UpgradeRecord{};
    upgrade.started = true;
    std::ranges::copy(payload, upgrade.header.begin());
    return Ack;
}

std::uint8_t LockModel::TakeBlock(std::span<const std::uint8_t> payload)
{
    if (payload.size() != 2 + UpgradeBlockBytes || !upgrade.started || upgrade.finished) {
        return Nak;
    }
    const int announced = ReadLe16(upgrade.header, UpgradeHeaderBlockCountAt);
    const int number = ReadLe16(payload, 0);
    // Blocks count from 0 without gaps or repeats. If the header announces 3, then 0, 1 and 2 are
    // taken in turn and 3 gets a Nak, as does a block sent again after it was stored.
    if (number != upgrade.blocksReceived || number >= announced) {
        return Nak;
    }
    upgrade.blocks.insert(upgrade.blocks.end(), payload.begin() + 2, payload.end());
    ++upgrade.blocksReceived;
    return Ack;
}

std::uint8_t LockModel::FinishUpgrade(std::span<const std::uint8_t> payload)
{
    // Finishing needs exactly the announced number of blocks, and a second finish gets a Nak until
    // a new start.
    if (payload.size() != CompletionRecordBytes || !upgrade.started || upgrade.finished ||
        upgrade.blocksReceived != ReadLe16(upgrade.header, UpgradeHeaderBlockCountAt)) {
        return Nak;
    }
    std::ranges::copy(payload, upgrade.completionRecord.begin());
    upgrade.finished = true;
    state.version = ReadLe16(upgrade.header, UpgradeHeaderVersionAt);
    // The comparison only fills in the record; a mismatch does not change the Ack.
    if (!expectedImage_.empty()) {
        CompareWithImage();
    }
    return Ack;
}

// Lays the received header and blocks over the image, and finds the completion record the
// tool should have chosen for this lock's device word (its low byte: page, then index).
// Worked out here rather than borrowed from the firmware module, so that the lock checks
// the tool's choice instead of repeating it.
void LockModel::CompareWithImage()
{
    const std::span<const std::uint8_t> image = expectedImage_;
    upgrade.imageChecked = true;

    const std::size_t received = UpgradeHeaderBytes + upgrade.blocks.size();
    // The size test comes first because first() and subspan() must not reach past the image. Image
    // bytes beyond the received blocks are not compared here.
    upgrade.matchesImage = image.size() >= received &&
                           std::ranges::equal(upgrade.header, image.first(UpgradeHeaderBytes)) &&
                           std::ranges::equal(upgrade.blocks, image.subspan(UpgradeHeaderBytes, upgrade.blocks.size()));

    if (image.size() < UpgradeHeaderBytes) {
        upgrade.recordMatchesDevice = false;
        return;
    }
    // The block count comes from the image, not from the received header, so a wrong header cannot
    // shift where the record is looked for.
    const std::size_t blockCount = ReadLe16(image, UpgradeHeaderBlockCountAt);
    const unsigned selector = state.deviceWord & 0xFF;
    // The record pages follow the blocks, each as long as a block. Device word 0x0041 gives
    // selector 65, so page 1, index 1; with a 16-byte header, two 520-byte blocks and 8-byte
    // records the offset is 16 + 1040 + 520 + 8 = 1584.
    const std::size_t offset = UpgradeHeaderBytes + UpgradeBlockBytes * blockCount +
                               UpgradeBlockBytes * (selector / RecordsPerPage) +
                               CompletionRecordBytes * (selector % RecordsPerPage);
    // An image that ends before the record counts as a mismatch.
    upgrade.recordMatchesDevice =
        offset + CompletionRecordBytes <= image.size() &&
        std::ranges::equal(upgrade.completionRecord, image.subspan(offset, CompletionRecordBytes));
}
