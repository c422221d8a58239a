// Polling of the automatic gain, white balance and exposure functions.
#include "feature_properties.h"

#include <limits>

namespace ombrix::clviewer {

using ombrix::panes::GridItem;

namespace {

// One value read on a poll tick. With singlePrecision a double passes through float before
// formatting, so 16777217 is shown as 16777216.000000.
struct PolledFeature {
    const char* name;
    bool isFloat;
    bool required;            // a missing one is an error
    bool singlePrecision;     // shown as its single-precision rounding
};

// Ties one automatic function to its timer, its mode feature and the values it moves. A group's
// position in Groups() is also its index in m_autoStart, so a new group needs a slot there too.
struct PollGroup {
    int timerId;
    const char* modeFeature;
    const char* periodNode;
    const char* updateCommand;
    bool modeByText;          // mode read with ToString, else through the current entry
    std::vector<PolledFeature> polled;
    // Display names, as FindProperty is given elsewhere; polled holds feature names instead, whose
    // display name is asked of the node.
    std::vector<const char*> itemNames;  // disabled and enabled as the timer starts and stops
};

const std::vector<PollGroup>& Groups() {
    static const std::vector<PollGroup> kGroups = {
        {kGainTimer, "GainAuto", "GainAutoReg", "GainUpdateFeature", true,
         {{"GainRaw", false, true, false}, {"GainAbs", true, false, false}},
         {"Gain Raw", "Gain Abs"}},
        {kBalanceTimer, "BalanceWhiteAuto", "BalanceWhiteAutoReg", "BalanceUpdateFeature", false,
         {{"BalanceRatioRaw", false, false, false}, {"BalanceRatio", true, false, false},
          {"BalanceRatioAbs", true, false, false}},
         {"Balance Ratio", "Balance Ratio Raw", "Balance Ratio Abs"}},
        {kExposureTimer, "ExposureAuto", "ExposureAutoReg", "ExposureUpdateFeature", false,
         {{"ExposureTime", true, true, true}},
         {"Exposure Time"}},
    };
    return kGroups;
}

// The description's polling time; none or 0 means the default, and no
// period is shorter than the floor, so a tick never follows a tick at once.
uint32_t PollPeriod(int64_t pollingTime) {
    if (pollingTime <= 0) return kDefaultPollMs;
    if (pollingTime < kShortestPollMs) return kShortestPollMs;
    // The upper cap keeps the period within a signed 32-bit value: 3000000000 becomes 2147483647.
    return uint32_t(std::min<int64_t>(pollingTime, std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Called while an enumeration is filled at the build and after an enumeration was written. A
// feature that is no group's mode passes through without effect.
void FeatureProperties::UpdateAutoFeatureState(const std::string& feature, const std::string& symbolic) {
    const auto& groups = Groups();
    for (size_t g = 0; g < groups.size(); ++g) {
        const PollGroup& group = groups[g];
        if (feature != group.modeFeature) continue;
        GenApi::CIntegerPtr periodNode(m_nodeMap ? m_nodeMap->_GetNode(group.periodNode) : nullptr);
        const uint32_t period = PollPeriod(periodNode->GetNode()->GetPollingTime());
        // Whatever is not "Off" counts as running, so "Once" is polled just as a continuous mode
        // is.
        const bool running = symbolic != "Off";
        for (const char* name : group.itemNames) {
            if (GridItem* item = FindProperty(name)) {
                item->enabled = !running;
                Changed(*item);
            }
        }
        if (running) {
            m_timers.Start(group.timerId, period);
            // Opens the three-second window that PollTick grants "Once"; writing the mode again
            // opens a new one.
            m_autoStart[g] = m_tickCount();
        } else {
            m_timers.Stop(group.timerId);
        }
    }
}

void FeatureProperties::OnTimer(int timerId) {
    if (m_exchange && m_exchange->Busy()) return;  // the next tick polls
    const auto& groups = Groups();
    for (size_t g = 0; g < groups.size(); ++g)
        if (groups[g].timerId == timerId) PollTick(g);
}

void FeatureProperties::PollTick(size_t g) {
    const PollGroup& group = Groups()[g];
    if (!m_nodeMap || m_lost) {
        // With no node map or a lost camera, later ticks could do nothing either, so the timer
        // ends itself.
        m_timers.Stop(group.timerId);
        return;
    }
    try {
        // The update command comes before the reads, and a failure here ends the tick with no item
        // touched.
        GenApi::CCommandPtr(m_nodeMap->_GetNode(group.updateCommand))->Execute(true);
    } catch (const GenICam::TimeoutException&) {
        // Report stops the three timers on a time-out, so none is stopped here.
        Report(std::current_exception());  // the camera is lost, not without the command
        return;
    } catch (...) {
        m_timers.Stop(group.timerId);  // a camera without the command is not polled
        return;
    }
    try {
        std::vector<GridItem*> polledItems;
        for (const PolledFeature& polled : group.polled) {
            GenApi::INode* node = m_nodeMap->_GetNode(polled.name);
            // An absent optional feature is skipped. An absent required one goes on to a null
            // smart pointer below, whose use throws and ends the polling with a report.
            if (!node && !polled.required) continue;
            std::string text;
            std::optional<int32_t> number;
            if (polled.isFloat) {
                double value = GenApi::CFloatPtr(node)->GetValue(false, false);
                if (polled.singlePrecision) value = double(float(value));
                text = FloatText(value);
            } else {
                number = int32_t(GenApi::CIntegerPtr(node)->GetValue(false, false));
            }
            GridItem* item = FindProperty(node->GetDisplayName());
            if (!item) continue;
            // A plain-number item holds its value as a number, any other as text.
            if (number && item->intValue) item->intValue = number;
            else item->valueText = number ? std::to_string(*number) : text;
            // Repeated on each tick because an item built after its mode was read starts out with
            // its access rule and may still be editable.
            item->enabled = false;
            Changed(*item);
            polledItems.push_back(item);
        }

        GenApi::INode* modeNode = m_nodeMap->_GetNode(group.modeFeature);
        GenApi::CEnumerationPtr mode(modeNode);
        const std::string current = group.modeByText
                                        ? std::string(mode->ToString(false, false))
                                        : std::string(GenApi::CEnumEntryPtr(mode->GetCurrentEntry(false, false))->GetSymbolic());
        if (current == "Off") {
            if (GridItem* modeItem = FindProperty(modeNode->GetDisplayName())) {
                modeItem->valueText = "Off";
                Changed(*modeItem);
            }
            for (GridItem* item : polledItems) {
                item->enabled = true;
                Changed(*item);
            }
            m_timers.Stop(group.timerId);
        }
        // Unsigned subtraction survives a wrap of the tick counter: a start of 0xFFFFFF00 and a
        // present count of 0x00000B00 give 3072.
        const uint32_t elapsed = m_tickCount() - m_autoStart[g];
        // A "Once" still running after 3000 ms is ended by writing "Off". The timer keeps going,
        // so a later tick that reads "Off" releases the items and stops it.
        if (elapsed >= 3000 && current == "Once") mode->FromString("Off", true);
    } catch (...) {
        // One failure ends this group's polling, so a lasting error is not reported again on each
        // tick.
        m_timers.Stop(group.timerId);
        Report(std::current_exception());
    }
}

}  // namespace ombrix::clviewer
