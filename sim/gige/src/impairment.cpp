// A stream hook that plays a lossy, reordering, jittery link.
#include "ombrix_sim/gev_camera.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <random>

namespace ombrix::sim {

// The returned hook keeps its state in a shared pointer, so copies of it continue one random
// sequence and one burst. The state has no lock of its own: GvspStreamer::AskHook makes the calls
// one at a time. The seed makes a run of draws repeatable.
StreamHook MakeImpairment(const LinkImpairment& impairment, std::shared_ptr<ImpairmentCounts> counts) {
    struct State {
        LinkImpairment link;
        std::shared_ptr<ImpairmentCounts> counts;
        std::mt19937 random;
        uint64_t lastDroppedBlock = 0;
        uint32_t burstLeft = 0;
    };
    auto state = std::make_shared<State>(State{impairment, counts ? counts : std::make_shared<ImpairmentCounts>(),
                                               std::mt19937(impairment.seed), 0, 0});
    return [state](const StreamPacketInfo& packet, std::vector<uint8_t>& datagram) {
        State& s = *state;
        const LinkImpairment& link = s.link;
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        // Returns before any draw, so test packets do not shift the random sequence of the stream.
        if (packet.format == 0) return SendAction{};  // test packets pass
        const uint32_t n = link.dropEveryNthBlock;
        // Drops leader, payload, trailer and resends alike, so the block cannot be recovered: 3
        // loses blocks 3, 6, 9. The id remembered below makes each such block count once, not once
        // per packet.
        if (n != 0 && packet.blockId % n == 0) {
            if (packet.blockId != s.lastDroppedBlock && !packet.resent) {
                s.lastDroppedBlock = packet.blockId;
                ++s.counts->blocksDropped;
            }
            return SendAction{SendAction::Drop};
        }
        // The packet that starts a burst is its first loss: a length of 3 drops it and the next
        // two. Rates of 0 draw nothing, here and below.
        if (s.burstLeft == 0 && link.burstRate > 0 && chance(s.random) < link.burstRate) s.burstLeft = link.burstLength;
        if (s.burstLeft > 0) {
            --s.burstLeft;
            ++s.counts->packetsDropped;
            return SendAction{SendAction::Drop};
        }
        if (link.lossRate > 0 && chance(s.random) < link.lossRate) {
            ++s.counts->packetsDropped;
            return SendAction{SendAction::Drop};
        }
        SendAction action;
        // A cut packet goes on to the draws below and may also be duplicated or delayed: 1472
        // bytes become 736.
        if (link.truncateRate > 0 && chance(s.random) < link.truncateRate) datagram.resize(datagram.size() / 2);
        // Reordering is drawn only for packets not duplicated, so with both rates at 0.1 about 9
        // percent are reordered.
        if (link.duplicateRate > 0 && chance(s.random) < link.duplicateRate) action.kind = SendAction::Duplicate;
        else if (link.reorderRate > 0 && chance(s.random) < link.reorderRate) action.kind = SendAction::Reorder;
        if (link.delayMs > 0 || link.jitterMs > 0) {
            std::uniform_int_distribution<int> jitter(-link.jitterMs, link.jitterMs);
            // A delay of 5 with a jitter of 10 draws from -5 to 15 ms; negative results mean no
            // delay.
            action.delayMs = std::max(0, link.delayMs + jitter(s.random));
        }
        return action;
    };
}

ControlImpairment MakeControlImpairment(const LinkImpairment& impairment, std::shared_ptr<ImpairmentCounts> counts) {
    struct State {
        std::mutex lock;  // one run of draws, whichever hook asks
        std::mt19937 random;
        double lossRate;
        std::shared_ptr<ImpairmentCounts> counts;
        bool Lost() {
            std::lock_guard guard(lock);
            // Draws lie below 1, so a rate of 0 loses nothing and a rate of 1 loses everything.
            if (std::uniform_real_distribution<double>(0.0, 1.0)(random) >= lossRate) return false;
            ++counts->packetsDropped;
            return true;
        }
    };
    auto state = std::make_shared<State>();
    state->random.seed(impairment.seed);
    state->lossRate = impairment.lossRate;
    state->counts = counts ? counts : std::make_shared<ImpairmentCounts>();
    // Both hooks returned below copy this lambda and with it the pointer to one state, so they
    // share the random sequence and the counter.
    auto action = [state] { return SendAction{state->Lost() ? SendAction::Drop : SendAction::Send}; };
    return {[action](uint16_t, const std::vector<uint8_t>&) { return action(); },
            [action](uint16_t, std::vector<uint8_t>&) { return action(); }};
}

}  // namespace ombrix::sim
