/*
 * Builds the default show, checks a show read from a file against the current device, and packs a
 * show into one dictionary for saving. The functions hold no state and touch no device: they take
 * values and counts and hand back new values or alert texts. checkShowFile is the centre and works
 * in a fixed order: kinds first, then list sizes, then channel numbers, then the output pair. The
 * later steps read values without testing kinds again, so they depend on that order. Copies are
 * made only once nothing can refuse the file.
 */
#include "app/ShowModel.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>

namespace show {

namespace {

// Takes one to three ints, so fmt may hold only %d conversions, three at most; unused arguments
// are ignored by snprintf. Text beyond 511 characters is cut, not overrun.
std::string format(const char* fmt, int a, int b = 0, int c = 0)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return buf;
}

// A copy of a dictionary and its containers, marked mutable as the show's entries are.
Value mutableCopy(const Value& v)
{
    Value copy = v;
    copy.setMutable(true);
    return copy;
}

// A flag may be stored as a boolean or as an integer such as 1; a string or a real is refused.
bool isBoolish(const Value& v) { return v.isBool() || v.isInteger(); }

bool isStringList(const Value& v)
{
    if (!v.isArray()) return false;
    // An empty array passes, since it has no element to refuse.
    for (const Value& e : v.list())
        if (!e.isString()) return false;
    return true;
}

// The kinds the rest of the system relies on; unknown keys travel as they are.
bool channelEntryKindsOk(const Value& e)
{
    if (!e.isDictionary()) return false;
    // channelNumber is the one key an entry must have. Both the text "07" and the integer 7 pass
    // here; whether the number fits the device is left to checkShowFile.
    const Value* n = e.find(showkeys::channelNumber);
    if (n == nullptr || !(n->isString() || n->isInteger())) return false;
    struct Check {
        const char* key;
        bool (*ok)(const Value&);
    };
    // Gain and pan may be text or numbers, because the default list writes them as the texts "0.0"
    // and "0" while a file may hold plain numbers.
    static const Check checks[] = {
        {showkeys::channelName, [](const Value& v) { return v.isString(); }},
        {showkeys::channelEnabled, isBoolish},
        {showkeys::detectionDisabled, isBoolish},
        {showkeys::rfDisabled, isBoolish},
        {showkeys::channelSoloed, isBoolish},
        {showkeys::channelGain, [](const Value& v) { return v.isString() || v.isInteger() || v.isReal(); }},
        {showkeys::channelPan, [](const Value& v) { return v.isString() || v.isInteger() || v.isReal(); }},
        {showkeys::groupIndex, [](const Value& v) { return v.isInteger(); }},
        {showkeys::groupNames, isStringList},
        {showkeys::deviceName, [](const Value& v) { return v.isString(); }},
        {showkeys::deviceNames, isStringList},
    };
    for (const auto& c : checks) {
        // A missing key is fine, so only a key that is present with the wrong kind fails the
        // entry.
        const Value* v = e.find(c.key);
        if (v != nullptr && !c.ok(*v)) return false;
    }
    return true;
}

bool groupEntryKindsOk(const Value& e)
{
    if (!e.isDictionary()) return false;
    const Value* n = e.find(showkeys::groupName);
    return n == nullptr || n->isString();
}

// An absent list reads as empty; a present one must be an array whose entries pass `ok`.
bool listOk(const Value& root, const char* key, bool (*ok)(const Value&))
{
    // find tells an absent list from a present one of the wrong kind, which must be refused. An
    // empty array passes.
    const Value* list = root.find(key);
    if (list == nullptr) return true;
    if (!list->isArray()) return false;
    return std::all_of(list->list().begin(), list->list().end(), ok);
}

}  // namespace

Value defaultGroupList()
{
    Value::List groups;
    // "None" must come first: a group's number is its position in this list, and an entry without
    // a groupIndex counts as group 0.
    groups.push_back(Value::dictionary({{showkeys::groupName, Value("None")}}, true));
    for (int g = 1; g <= 8; ++g)
        groups.push_back(Value::dictionary({{showkeys::groupName, Value(format("Gr %d", g))}}, true));
    return Value::array(std::move(groups), true);
}

std::string channelNumberText(int n) { return n <= 9 ? format("0%d", n) : format("%d", n); }

Value defaultChannelList(int inputs)
{
    Value::List entries;
    for (int n = 1; n <= inputs; ++n) {
        // Made afresh in each turn because it is moved into the entry below.
        Value names = Value::array({Value("Gr 1"), Value("Gr 2"), Value("Gr 3"), Value("Gr 4")}, true);
        entries.push_back(Value::dictionary(
            {
                {showkeys::channelNumber, Value(channelNumberText(n))},
                {showkeys::channelName, Value(format("Ch %d", n))},
                {showkeys::channelEnabled, Value(n == 1)},
                {showkeys::detectionDisabled, Value(false)},
                {showkeys::rfDisabled, Value(false)},
                {showkeys::channelGain, Value("0.0")},
                {showkeys::channelPan, Value("0")},
                {showkeys::groupNames, std::move(names)},
            },
            true));
    }
    return Value::array(std::move(entries), true);
}

std::int32_t channelIndexOf(const Value& entry)
{
    const std::int64_t n = entry.get(showkeys::channelNumber).integerValue();
    // The result must fit 32 bits after the subtraction, so numbers outside the range give -1.
    // Number 1 gives index 0, and number 0 gives -1 as well, so callers can treat a negative
    // result as no channel.
    if (n <= std::numeric_limits<std::int32_t>::min() + 1LL || n > std::numeric_limits<std::int32_t>::max()) return -1;
    return static_cast<std::int32_t>(n - 1);
}

bool isEnabledOrSoloed(const Value& entry)
{
    return entry.get(showkeys::channelEnabled).boolValue() || entry.get(showkeys::channelSoloed).boolValue();
}

int enabledOrSoloedCount(const Value& chanList)
{
    int n = 0;
    // An entry that is both enabled and soloed counts once, as it takes one display position.
    for (const Value& e : chanList.list()) n += isEnabledOrSoloed(e) ? 1 : 0;
    return n;
}

void sortByChannelNumber(Value::List& entries)
{
    // Compares numbers, not text: as text "10" would come before "9". Entries with equal numbers
    // keep their order.
    std::stable_sort(entries.begin(), entries.end(), [](const Value& a, const Value& b) {
        return a.get(showkeys::channelNumber).integerValue() < b.get(showkeys::channelNumber).integerValue();
    });
}

std::vector<std::int32_t> usedGroupNumbers(const Value& chanList)
{
    std::vector<std::int32_t> used;
    for (const Value& e : chanList.list()) {
        const std::int32_t g = e.get(showkeys::groupIndex).intValue();
        // Each number is kept once, in order of first appearance: entries in groups 2, 0, 2 give
        // {2, 0}.
        if (std::find(used.begin(), used.end(), g) == used.end()) used.push_back(g);
    }
    return used;
}

std::string channelAmountAlert(int inFile, int available)
{
    return format("Channel amount (%d) in file doesn't match with the channels in current hardware (%d)!", inFile,
                  available);
}

std::string tooManyEnabledAlert(int inFile)
{
    return format("Too many channels in file: %d are enabled or soloed, at most %d may be!", inFile,
                  kMaxDisplayedChannels);
}

std::string tooManyGroupsAlert(int inFile)
{
    return format("Too many groups in file: %d, at most %d may be!", inFile, kMaxGroups);
}

std::string outputPairAlert(int pair, int outputs)
{
    // The pair is the 0-based index of its first channel, so pair 2 reads as "3-4". The caller
    // must keep pair + 2 within int.
    return format("Output channels in file (%d-%d) are not available in current hardware (%d channels available)!. "
                  "Output is now set to channels 1-2.",
                  pair + 1, pair + 2, outputs);
}

std::string unreadableFileAlert() { return "The file is not a valid show file and was not opened!"; }

std::string badChannelNumbersAlert(int available)
{
    return format("Channel numbers in file must be unique and lie between 1 and %d!", available);
}

OpenResult checkShowFile(const std::optional<Value>& file, int inputs, int outputs)
{
    OpenResult r;
    // Gives a result with one alert and null lists, so a refused file leaves nothing a caller
    // could apply by mistake.
    auto refuse = [&r](std::string alert) {
        r.alerts.push_back(std::move(alert));
        r.accepted = false;
        return r;
    };
    // The test for an absent file must stay first, as the others read through it.
    if (!file || !file->isDictionary() || !listOk(*file, showkeys::chanList, channelEntryKindsOk) ||
        !listOk(*file, showkeys::groupList, groupEntryKindsOk))
        return refuse(unreadableFileAlert());
    const Value* pairValue = file->find(showkeys::outputChannel);
    if (pairValue != nullptr && !pairValue->isInteger()) return refuse(unreadableFileAlert());

    // An absent group list counts as 0 groups. The count is clamped before the cast to int so that
    // the alert cannot show a wrapped number.
    const std::size_t groupCount = file->get(showkeys::groupList).size();
    if (groupCount > static_cast<std::size_t>(kMaxGroups))
        return refuse(
            tooManyGroupsAlert(static_cast<int>(std::min<std::size_t>(groupCount, std::numeric_limits<int>::max()))));

    const Value& chans = file->get(showkeys::chanList);
    const int count = static_cast<int>(chans.size());
    // Fewer entries than inputs are accepted: 8 entries suit a device with 16 inputs, but 17 do
    // not.
    if (count > inputs) return refuse(channelAmountAlert(count, inputs));
    const int enabled = enabledOrSoloedCount(chans);
    if (enabled > kMaxDisplayedChannels) return refuse(tooManyEnabledAlert(enabled));

    // Every channel number must name an input of the device, once: the engine and the
    // strips index their tables with it.
    std::set<std::int64_t> seen;
    for (const Value& e : chans.list()) {
        const std::int64_t n = e.get(showkeys::channelNumber).integerValue();
        // insert reports false for a number already seen. With 8 inputs, 0 and 9 are refused, and
        // so is a second 3, even if one is text and the other an integer.
        if (n < 1 || n > inputs || !seen.insert(n).second) return refuse(badChannelNumbersAlert(inputs));
    }

    // An absent pair means 0. A pair that does not fit only draws an alert and falls back to 0;
    // the rest of the file is still used. With 4 outputs, pairs 0 to 2 fit and 3 does not.
    std::int64_t pair = pairValue != nullptr ? pairValue->integerValue() : 0;
    // Compared as `pair > outputs - 2`, so a pair at the top of the integer range cannot overflow.
    if (pair < 0 || pair > static_cast<std::int64_t>(outputs) - 2) {
        // Only for the alert text: keeps pair + 1 and pair + 2 from overflowing int.
        const int shown = static_cast<int>(
            std::clamp<std::int64_t>(pair, std::numeric_limits<int>::min() + 2, std::numeric_limits<int>::max() - 2));
        r.alerts.push_back(outputPairAlert(shown, outputs));
        pair = 0;
    }

    Value::List groups;
    for (const Value& g : file->get(showkeys::groupList).list()) groups.push_back(mutableCopy(g));
    Value::List entries;
    for (const Value& e : chans.list()) entries.push_back(mutableCopy(e));
    sortByChannelNumber(entries);

    r.accepted = true;
    r.groupList = Value::array(std::move(groups), true);
    r.chanList = Value::array(std::move(entries), true);
    r.outputChannel = static_cast<std::int32_t>(pair);
    return r;
}

Value showDictionary(const Value& chanList, const Value& groupList, std::int32_t outputChannel,
                     const std::optional<std::string>& inputUID, const std::optional<std::string>& outputUID)
{
    Value d = Value::dictionary({}, true);
    // A null list is left out, but an empty one is written. The output pair is written in either
    // case.
    if (!chanList.isNull()) d.set(showkeys::chanList, chanList);
    if (!groupList.isNull()) d.set(showkeys::groupList, groupList);
    d.set(showkeys::outputChannel, Value(outputChannel));
    if (inputUID) d.set(showkeys::inputDeviceUID, Value(*inputUID));
    if (outputUID) d.set(showkeys::outputDeviceUID, Value(*outputUID));
    return d;
}

Frame groupButtonFrame(int g, int groupCount, double viewWidth, double viewHeight)
{
    Frame f;
    // Group 0 has no button, so G entries share the width among G - 1 buttons: 9 entries in a
    // width of 800 give 100 each, and button 3 starts at 200. With one entry or none the full
    // width is used, which avoids a division by zero.
    const float w = groupCount > 1 ? static_cast<float>(viewWidth / (groupCount - 1)) : static_cast<float>(viewWidth);
    const float h = static_cast<float>(viewHeight - 10.0);
    // Built from the rounded float width, so each button starts where the one before it ends.
    f.x = (g - 1) * static_cast<double>(w);
    f.y = 5.0;
    f.w = w;
    f.h = h;
    return f;
}

}  // namespace show
