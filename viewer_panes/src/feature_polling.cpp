// Polling of the features a camera adjusts by itself while its auto mode is on.
#include "viewer_panes/feature_pane.h"

#include "feature_text.h"

#include <QTimer>

namespace ombrix::panes {
namespace {

struct ValueFeature {
    const char* name;
    bool integer;  // an IInteger, else an IFloat
};

// One automatic mode: the timer that polls it, the enumeration that switches it, the command run
// at each tick, and the features whose items show the result.
struct AutoFeature {
    int timer;
    const char* mode;
    const char* command;
    std::vector<ValueFeature> values;
    // What a camera with the standard feature names follows instead: one that
    // has none of `values` but all of these, with their interfaces.
    std::vector<ValueFeature> standardValues;
};

// Rows are found by timer id or mode name, so their order is free, but values must not be empty:
// UpdateAutoFeatureState takes the first one.
const AutoFeature kAutoFeatures[] = {
    {kGainTimer, "GainAuto", "GainUpdateFeature", {{"GainRaw", true}, {"GainAbs", false}}, {{"Gain", false}}},
    {kBalanceTimer, "BalanceWhiteAuto", "BalanceUpdateFeature", {{"BalanceRatio", false}}, {}},
    {kExposureTimer, "ExposureAuto", "ExposureUpdateFeature", {{"ExposureTime", false}}, {}},
};

const AutoFeature* ByTimer(int timer) {
    for (const AutoFeature& feature : kAutoFeatures)
        if (feature.timer == timer) return &feature;
    return nullptr;
}

// A null node yields an invalid pointer and thus false, so callers can pass a _GetNode result
// unchecked.
bool HasInterface(GenApi::INode* node, bool integer) {
    return integer ? GenApi::CIntegerPtr(node).IsValid() : GenApi::CFloatPtr(node).IsValid();
}

// The features whose items follow the mode on this camera: the grid fill, an
// edit of the mode and every tick all ask here.
const std::vector<ValueFeature>& FollowedValues(const AutoFeature& feature, GenApi::CNodeMapRef& map) {
    // Without an alternative set there is nothing to decide, as for white balance and exposure.
    if (feature.standardValues.empty()) return feature.values;
    // One of the row's own names is enough: a camera with GainRaw keeps the GainRaw and GainAbs
    // pair even if it also has Gain, while one with only a float Gain follows Gain.
    for (const ValueFeature& value : feature.values)
        if (map._GetNode(value.name)) return feature.values;
    for (const ValueFeature& value : feature.standardValues)
        if (!HasInterface(map._GetNode(value.name), value.integer)) return feature.values;
    return feature.standardValues;
}

}  // namespace

// Starting a running timer begins its period anew, and the start time is reset with it, so the
// limit for "Once" counts from the latest start.
void FeaturePane::StartTimer(int timerId) {
    const size_t index = size_t(timerId - kGainTimer);
    m_timers[index]->start(kPollingPeriodMs);  // never 0: no busy loop
    m_timerStart[index] = tickCount();
}

void FeaturePane::StopTimer(int timerId) { m_timers[size_t(timerId - kGainTimer)]->stop(); }

bool FeaturePane::TimerRunning(int timerId) const {
    // ByTimer comes first because an unknown id would index outside the array.
    return ByTimer(timerId) && m_timers[size_t(timerId - kGainTimer)]->isActive();
}

void FeaturePane::StopPollingTimers() {
    for (const AutoFeature& feature : kAutoFeatures) StopTimer(feature.timer);
}

// Brings the items and timers in line with the camera after a grid fill. With the mode "Off" the
// value item can be edited and its timer stops; with another mode the item is locked and polled.
void FeaturePane::UpdateAutoFeatureState() {
    DeviceNodeMaps* record = Record(m_currentDevice);
    if (!record || !record->remoteMap) return;
    std::lock_guard lock(*record->lock);
    GenApi::CNodeMapRef& map = *record->remoteMap;
    // Gain, exposure, white balance: the order the pairs are looked at.
    std::string lastDisplayName;  // named in the report of a failed read
    for (int timer : {kGainTimer, kExposureTimer, kBalanceTimer}) {
        const AutoFeature& feature = *ByTimer(timer);
        try {
            GenApi::CEnumerationPtr mode(map._GetNode(feature.mode));
            // Only the first followed feature is set here; PollTick locks the others on its first
            // tick.
            const ValueFeature& shown = FollowedValues(feature, map).front();
            GenApi::INode* value = map._GetNode(shown.name);
            // A camera without this mode or value is normal, so the pair is passed over without a
            // report.
            if (!mode || !value || !HasInterface(value, shown.integer)) continue;
            if (mode->GetNode()->GetAccessMode() == GenApi::NI || value->GetAccessMode() == GenApi::NI) continue;
            const std::string modeText(mode->ToString(false, false));
            lastDisplayName = value->GetDisplayName();
            GridItem* item = m_grid.Find(lastDisplayName);
            // The feature can exist without a row, for example when it lies above the chosen
            // visibility.
            if (!item) continue;
            item->enabled = modeText == "Off";
            m_grid.Changed(*item);
            if (modeText != "Off") StartTimer(timer);
            else StopTimer(timer);
        } catch (const GenICam::GenericException& e) {
            ReportError("[" + m_currentDevice + "] " + e.GetDescription());
            // One failed read ends the whole pass, so the pairs after it are not looked at.
            return;
        } catch (int code) {
            const char* badAddress = m_policy.portFailure.pollingBadAddress;
            if (badAddress && code == GC_ERR_INVALID_ADDRESS) ReportError(Format(badAddress, m_currentDevice.c_str(), code));
            else ReportStepFailure(std::current_exception(), "Read", badAddress ? lastDisplayName : feature.mode, false);
            return;
        }
    }
}

// Applies an edited mode using the value passed in, without reading the mode back. Other feature
// names are ignored. Items are collected first and changed afterwards, so an early return or throw
// leaves none of them half updated.
void FeaturePane::UpdateAutoFeatureState(const std::string& featureName, const std::string& value) {
    const AutoFeature* feature = nullptr;
    for (const AutoFeature& candidate : kAutoFeatures)
        if (featureName == candidate.mode) feature = &candidate;
    DeviceNodeMaps* record = Record(m_currentDevice);
    if (!feature || !record || !record->remoteMap) return;
    std::lock_guard lock(*record->lock);
    std::vector<GridItem*> items;
    for (const ValueFeature& shown : FollowedValues(*feature, *record->remoteMap)) {
        GenApi::INode* node = record->remoteMap->_GetNode(shown.name);
        const bool gain = feature->timer == kGainTimer;
        if (!HasInterface(node, shown.integer)) {
            if (gain) continue;  // the gain items are optional
            throw LOGICAL_ERROR_EXCEPTION("NULL pointer dereferenced");
        }
        GridItem* item = m_grid.Find(std::string(node->GetDisplayName()));
        // Without a row for white balance or exposure neither items nor timer change; gain goes on
        // with whatever rows exist.
        if (!item && !gain) return;
        if (item) items.push_back(item);
    }
    for (GridItem* item : items) {
        item->enabled = value == "Off";
        m_grid.Changed(*item);
    }
    if (value != "Off") StartTimer(feature->timer);
    else StopTimer(feature->timer);
}

void FeaturePane::OnTimer(int timerId) {
    // PollTick dereferences the ByTimer result directly, so unknown ids are stopped here.
    if (ByTimer(timerId)) PollTick(timerId);
}

// One tick runs the update command, copies fresh values into the grid and then reads the mode.
// When the camera has gone back to "Off", the rows are unlocked and the polling ends.
void FeaturePane::PollTick(int timerId) {
    const AutoFeature& feature = *ByTimer(timerId);
    DeviceNodeMaps* record = Record(m_currentDevice);
    if (!record || !record->remoteMap) {
        StopTimer(timerId);
        return;
    }
    std::lock_guard lock(*record->lock);
    GenApi::CNodeMapRef& map = *record->remoteMap;
    try {
        Must(GenApi::CCommandPtr(map._GetNode(feature.command)))->Execute(true);
    } catch (const GenICam::GenericException&) {
        StopTimer(timerId);  // no update command: silently
        return;
    } catch (int) {
        StopTimer(timerId);
        ReportStepFailure(std::current_exception(), "Write", feature.command, true);
        return;
    }
    // Each tick reads past the cache: the camera changes these values by itself.
    try {
        std::vector<GridItem*> shown;
        for (const ValueFeature& value : FollowedValues(feature, map)) {
            GenApi::INode* node = map._GetNode(value.name);
            if (!HasInterface(node, value.integer)) {
                if (timerId == kGainTimer) continue;
                return;  // nothing to show: the timer keeps running
            }
            GridItem* item = m_grid.Find(std::string(node->GetDisplayName()));
            if (!item && timerId != kGainTimer) return;
            std::string text;
            if (value.integer) {
                const int64_t number = GenApi::CIntegerPtr(node)->GetValue(false, true);
                // A slider item takes the number itself; without intValue the formatted text is
                // stored further down.
                if (item && item->intValue) item->intValue = int32_t(number);
                text = Format("%lld", (long long)number);
            } else {
                // Single precision shows in the digits: 20000.3 prints as "20000.300781" instead
                // of "20000.300000".
                const double number = GenApi::CFloatPtr(node)->GetValue(false, true);
                // Gain shows the double; the others as the camera's single precision.
                text = Format("%lf", timerId == kGainTimer ? number : double(float(number)));
            }
            if (!item) continue;
            if (!item->intValue) item->valueText = text;
            item->modified = false;  // the camera's value now, not the person's edit
            item->enabled = false;
            m_grid.Changed(*item);
            shown.push_back(item);
        }
        // Read after the values, so the final ones are already in the grid when the mode turns out
        // to be "Off".
        GenApi::CEnumerationPtr mode = Must(GenApi::CEnumerationPtr(map._GetNode(feature.mode)));
        const std::string modeText(mode->ToString(false, true));
        if (modeText == "Off") {
            // The camera leaves "Once" by itself, so the mode's own row has to be corrected here
            // too.
            if (GridItem* modeItem = m_grid.Find(std::string(mode->GetNode()->GetDisplayName()))) {
                modeItem->valueText = "Off";
                m_grid.Changed(*modeItem);
            }
            for (GridItem* item : shown) {
                item->enabled = true;
                m_grid.Changed(*item);
            }
            StopTimer(timerId);
        }
        // Unsigned arithmetic survives a wrap of the clock: a start of 4294967290 and a count of
        // 10 give 16.
        const uint32_t elapsed = tickCount() - m_timerStart[size_t(timerId - kGainTimer)];
        // Ends a "Once" that runs too long. The timer goes on, and a later tick that reads "Off"
        // unlocks the rows and stops it.
        if (elapsed >= kOnceLimitMs && modeText == "Once") mode->FromString("Off", true);
    } catch (...) {
        // Stopped before reporting, so a lasting failure is not reported again at every tick.
        StopTimer(timerId);
        ReportStepFailure(std::current_exception(), "Read", feature.mode, true);
    }
}

}  // namespace ombrix::panes
