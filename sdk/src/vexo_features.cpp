// Features by name: one mechanism for the sixteen operations, each differing
// in its node type, the access it needs, its GenApi call and its lines.
#include "vexo_device.h"

namespace framix {

namespace {
// Goes into every exception raised here and ends up in the last-error text, for example
// "VEXO_ERR_INVALID_BUFFER_SIZE( -10005 ):( VexoDevice:1371 )" when GetEnumReg is given too small
// a buffer.
constexpr const char* kSource = "VexoDevice";

enum Access { kNoCheck, kReadable, kWritable };

// Lines a member's failures carry: not found without an option map, not found
// in either map, access, GenTL status, out of range, GenICam access, any other
// (0: the member has no such case).
using Lines = int[7];
// FeatureOperation reads these by position. An out-of-range value is reported at 1066 as an
// invalid parameter and a thrown int status at 1057; the 0 in sixth place sends a GenICam access
// exception to the last line, 1075.
constexpr Lines kSetInt = {1034, 1036, 1040, 1057, 1066, 0, 1075};
constexpr Lines kGetInt = {1094, 1096, 1100, 1117, 0, 0, 1126};
constexpr Lines kSetFloat = {1145, 1147, 1151, 1168, 1177, 0, 1186};
constexpr Lines kGetFloat = {1205, 1207, 1211, 1228, 0, 0, 1237};
// The one table with a sixth entry: a GenICam access exception while setting an enumeration
// becomes an invalid parameter at 1272 instead of a general error at 1307.
constexpr Lines kSetEnum = {1256, 1258, 1263, 1289, 1298, 1272, 1307};
constexpr Lines kGetEnum = {1326, 1328, 1332, 1371, 0, 0, 1380};
constexpr Lines kSetBool = {1399, 1401, 1405, 1422, 1431, 0, 1440};
constexpr Lines kGetBool = {1459, 1461, 1465, 1487, 0, 0, 1496};
constexpr Lines kSetStr = {1515, 1517, 1521, 1538, 1547, 0, 1556};
constexpr Lines kGetStr = {1575, 1577, 1581, 1620, 0, 0, 1629};
constexpr Lines kSetCmd = {1648, 1650, 1656, 1670, 1679, 0, 1688};
constexpr Lines kIntRange = {1707, 1709, 1713, 1729, 0, 0, 1738};
constexpr Lines kFloatRange = {1757, 1759, 1763, 1778, 0, 0, 1787};
// The three entry tables carry 0 as their access line because their operations pass kNoCheck and
// so never reach that throw.
constexpr Lines kEntrySize = {1806, 1808, 0, 1826, 0, 0, 1835};
constexpr Lines kEntryInt = {1854, 1856, 0, 1886, 0, 0, 1895};
constexpr Lines kEntryValue = {1914, 1916, 0, 1964, 0, 0, 1973};

// Modes other than the two listed for each case, such as not available or not implemented, are
// refused. With kNoCheck even those pass.
bool Allowed(GenApi::EAccessMode mode, int access) {
    if (access == kReadable) return mode == GenApi::RW || mode == GenApi::RO;
    if (access == kWritable) return mode == GenApi::RW || mode == GenApi::WO;
    return true;
}

// The text buffer protocol, with -10005 thrown as a bare status.
void TextOut(const GenICam::gcstring& text, char* buffer, unsigned* size) {
    // Throwing the int instead of returning it lets FeatureOperation's handler for statuses attach
    // the calling method's own line.
    if (int c = CopyTextOut(text.c_str(), buffer, size); c != 0) throw c;
}

// The entry at a position of the enumeration's list, or null.
GenApi::IEnumEntry* EntryAt(GenApi::IEnumeration& node, int index) {
    GenApi::NodeList_t entries;
    node.GetEntries(entries);
    // The index is a position in the list, not the entry's integer value. The negative test has to
    // come before the cast, which would turn -1 into a very large position.
    if (index < 0 || size_t(index) >= entries.size()) return nullptr;
    return dynamic_cast<GenApi::IEnumEntry*>(entries[size_t(index)]);
}

}  // namespace

// Looks in the camera's own map first and in the option map only when that gives nothing, so a
// name present in both resolves to the camera's. The cast is part of the search: a node of another
// type than Node counts as not found, and a float feature asked for as an integer ends in the same
// error as a misspelt name.
template <class Node>
Node* CVexoDevice::FindNode(const GenICam::gcstring& name, int lineNoOptions, int lineNotFound) {
    if (Node* node = m_remote ? dynamic_cast<Node*>(m_remote->_GetNode(name)) : nullptr) return node;
    if (!m_options) throw CVexoException(VEXO_ERR_INVALID_PARAMETER, kSource, unsigned(lineNoOptions));
    if (Node* node = dynamic_cast<Node*>(m_options->_GetNode(name))) return node;
    throw CVexoException(VEXO_ERR_INVALID_PARAMETER, kSource, unsigned(lineNotFound));
}

int CVexoDevice::FailFeature(const char* method, const GenICam::gcstring& name, const CVexoException& e) {
    // The error has to be stored before the log entry is built, because the entry takes its text
    // from GetLastErrorText.
    const int code = SetLastError(e);
    LogInfo(CVexoLogInfo(method, name.c_str(), GetLastErrorText(), 1));
    return code;
}

// Carries the steps the operations share: find the node, check its access mode, run the body, and
// turn whatever is thrown into a status that is recorded and logged. Bodies therefore report
// failure by throwing, and a body that returns normally counts as success. No exception raised by
// these steps leaves the try block uncaught.
template <class Node, class Body>
int CVexoDevice::FeatureOperation(const char* method, const GenICam::gcstring& name, int access, const Lines& lines,
                                  Body body) {
    // A closed device is answered with the bare status; the last error is not changed and nothing
    // is logged.
    if (!m_isOpen) return VEXO_ERR_NOT_OPEN_DEVICE;
    auto fail = [&](int code, int line) { return FailFeature(method, name, CVexoException(code, kSource, unsigned(line))); };
    try {
        Node* node = FindNode<Node>(name, lines[0], lines[1]);
        // Checked before the body runs, so a refused write never reaches the node and a refused
        // read leaves the caller's output as it was.
        if (!Allowed(node->GetAccessMode(), access))
            throw CVexoException(VEXO_ERR_ACCESS_DENIED, kSource, unsigned(lines[2]));
        body(*node);
        return VEXO_ERR_SUCCESS;
    } catch (const CVexoException& e) {
        return FailFeature(method, name, e);
    } catch (int status) {
        // Covers statuses thrown as plain ints, such as the -10005 from TextOut, and keeps their
        // value.
        return fail(status, lines[3]);
    } catch (const GenICam::AccessException&) {
        return lines[5] ? fail(VEXO_ERR_INVALID_PARAMETER, lines[5]) : fail(VEXO_ERR_ERROR, lines[6]);
    } catch (const GenICam::OutOfRangeException&) {
        return lines[4] ? fail(VEXO_ERR_INVALID_PARAMETER, lines[4]) : fail(VEXO_ERR_ERROR, lines[6]);
    } catch (...) {
        return fail(VEXO_ERR_ERROR, lines[6]);
    }
}

// Joins the class prefix and the method name into one literal. The name is spelled out because
// __func__ inside a lambda would name the lambda's call operator.
#define FRAMIX_METHOD(name) "CVexoDevice::" #name

int CVexoDevice::SetIntReg(const GenICam::gcstring& name, int value) {
    return FeatureOperation<GenApi::IInteger>(FRAMIX_METHOD(SetIntReg), name, kWritable, kSetInt, [&](auto& node) {
        // The value is widened with its sign, so -1 is written as -1 and not as 4294967295.
        // Passing true asks GenApi to verify range and access, which is where the out-of-range
        // exception comes from. The log entry follows only a write that succeeded.
        node.SetValue(int64_t(value), true);
        LogInfo(CVexoLogInfo(FRAMIX_METHOD(SetIntReg), name.c_str(), value));
    });
}

// Hands back the low 32 bits of the node's 64-bit value. A value of 3000000000 arrives as
// -1294967296, and a caller expecting large unsigned values gets it back by casting to uint32_t,
// as AcqStart does with PayloadSize.
int CVexoDevice::GetIntReg(const GenICam::gcstring& name, int* value) {
    // Null outputs are refused ahead of FeatureOperation, here and in the other getters, so this
    // status comes even on a closed device and is not recorded as the last error.
    if (!value) return VEXO_ERR_INVALID_PARAMETER;
    return FeatureOperation<GenApi::IInteger>(FRAMIX_METHOD(GetIntReg), name, kReadable, kGetInt, [&](auto& node) {
        *value = int(uint32_t(uint64_t(node.GetValue(false, false))));
        LogInfo(CVexoLogInfo(FRAMIX_METHOD(GetIntReg), name.c_str(), *value));
    });
}

int CVexoDevice::SetFloatReg(const GenICam::gcstring& name, double value) {
    return FeatureOperation<GenApi::IFloat>(FRAMIX_METHOD(SetFloatReg), name, kWritable, kSetFloat, [&](auto& node) {
        node.SetValue(value, true);
        LogInfo(CVexoLogInfo(FRAMIX_METHOD(SetFloatReg), name.c_str(), value));
    });
}

int CVexoDevice::GetFloatReg(const GenICam::gcstring& name, double* value) {
    if (!value) return VEXO_ERR_INVALID_PARAMETER;
    // The two false arguments skip GenApi's verification and allow a cached value to be returned.
    return FeatureOperation<GenApi::IFloat>(FRAMIX_METHOD(GetFloatReg), name, kReadable, kGetFloat, [&](auto& node) {
        *value = node.GetValue(false, false);
        LogInfo(CVexoLogInfo(FRAMIX_METHOD(GetFloatReg), name.c_str(), *value));
    });
}

int CVexoDevice::SetEnumReg(const GenICam::gcstring& name, const char* symbol) {
    if (!symbol) return VEXO_ERR_INVALID_PARAMETER;
    return FeatureOperation<GenApi::IEnumeration>(FRAMIX_METHOD(SetEnumReg), name, kWritable, kSetEnum,
                                                  [&](auto& node) {
                                                      node.FromString(symbol, true);
                                                      LogInfo(CVexoLogInfo(FRAMIX_METHOD(SetEnumReg), name.c_str(),
                                                                           std::string(symbol), 0));
                                                  });
}

// Meant to be called twice: with a null symbol to learn the length, then with a buffer of at least
// length + 1. For "Mono8" the first call sets *size to 5 and the second needs 6.
int CVexoDevice::GetEnumReg(const GenICam::gcstring& name, char* symbol, unsigned* size) {
    if (!size) return VEXO_ERR_INVALID_PARAMETER;
    return FeatureOperation<GenApi::IEnumeration>(FRAMIX_METHOD(GetEnumReg), name, kReadable, kGetEnum,
                                                  [&](auto& node) {
                                                      const GenICam::gcstring text = node.ToString(false, false);
                                                      TextOut(text, symbol, size);
                                                      // A length query is not logged, so the usual pair of
                                                      // calls leaves one entry.
                                                      if (symbol)
                                                          LogInfo(CVexoLogInfo(FRAMIX_METHOD(GetEnumReg), name.c_str(),
                                                                               std::string(text.c_str()), 0));
                                                  });
}

int CVexoDevice::SetBoolReg(const GenICam::gcstring& name, bool value) {
    return FeatureOperation<GenApi::IBoolean>(FRAMIX_METHOD(SetBoolReg), name, kWritable, kSetBool, [&](auto& node) {
        node.SetValue(value, true);
        LogInfo(CVexoLogInfo(FRAMIX_METHOD(SetBoolReg), name.c_str(), value));
    });
}

int CVexoDevice::GetBoolReg(const GenICam::gcstring& name, bool* value) {
    if (!value) return VEXO_ERR_INVALID_PARAMETER;
    // The connection status is read past the cache and is not logged: it is polled.
    const bool connection = name == "DeviceConnectionStatus";
    // The second argument of GetValue is the ignore-cache flag, so only this one name forces a
    // fresh read; other booleans may come from the cache.
    return FeatureOperation<GenApi::IBoolean>(FRAMIX_METHOD(GetBoolReg), name, kReadable, kGetBool, [&](auto& node) {
        *value = node.GetValue(false, connection);
        if (!connection) LogInfo(CVexoLogInfo(FRAMIX_METHOD(GetBoolReg), name.c_str(), *value));
    });
}

int CVexoDevice::SetStrReg(const GenICam::gcstring& name, const char* value) {
    if (!value) return VEXO_ERR_INVALID_PARAMETER;
    return FeatureOperation<GenApi::IString>(FRAMIX_METHOD(SetStrReg), name, kWritable, kSetStr, [&](auto& node) {
        node.FromString(value, true);
        LogInfo(CVexoLogInfo(FRAMIX_METHOD(SetStrReg), name.c_str(), std::string(value), 0));
    });
}

int CVexoDevice::GetStrReg(const GenICam::gcstring& name, char* value, unsigned* size) {
    if (!size) return VEXO_ERR_INVALID_PARAMETER;
    return FeatureOperation<GenApi::IString>(FRAMIX_METHOD(GetStrReg), name, kReadable, kGetStr, [&](auto& node) {
        const GenICam::gcstring text = node.ToString(false, false);
        TextOut(text, value, size);
        if (value) LogInfo(CVexoLogInfo(FRAMIX_METHOD(GetStrReg), name.c_str(), std::string(text.c_str()), 0));
    });
}

// Returns once the command has been issued and does not poll for its completion. A successful
// execution writes no log entry here.
int CVexoDevice::SetCmdReg(const GenICam::gcstring& name) {
    return FeatureOperation<GenApi::ICommand>(FRAMIX_METHOD(SetCmdReg), name, kWritable, kSetCmd,
                                              [&](auto& node) { node.Execute(true); });
}

// Each bound is cut to its low 32 bits, as in GetIntReg. A node without a real upper limit, whose
// maximum is 9223372036854775807, therefore reports -1 as max.
int CVexoDevice::GetIntRegRange(const GenICam::gcstring& name, int* min, int* max, int* inc) {
    if (!min || !max || !inc) return VEXO_ERR_INVALID_PARAMETER;
    return FeatureOperation<GenApi::IInteger>(FRAMIX_METHOD(GetIntRegRange), name, kReadable, kIntRange,
                                              [&](auto& node) {
                                                  *min = int(uint32_t(uint64_t(node.GetMin())));
                                                  *max = int(uint32_t(uint64_t(node.GetMax())));
                                                  *inc = int(uint32_t(uint64_t(node.GetInc())));
                                              });
}

// The minimum is stored before the maximum is read, so if the second read throws, *min has already
// changed. Use the outputs only when the status is success.
int CVexoDevice::GetFloatRegRange(const GenICam::gcstring& name, double* min, double* max) {
    if (!min || !max) return VEXO_ERR_INVALID_PARAMETER;
    return FeatureOperation<GenApi::IFloat>(FRAMIX_METHOD(GetFloatRegRange), name, kReadable, kFloatRange,
                                            [&](auto& node) {
                                                *min = node.GetMin();
                                                *max = node.GetMax();
                                            });
}

// Gives the bound for the index of the two calls below: valid positions run from 0 to count - 1.
// Access is not checked, so the entries can be listed while the feature itself is neither readable
// nor writable.
int CVexoDevice::GetEnumEntrySize(const GenICam::gcstring& name, int* count) {
    if (!count) return VEXO_ERR_INVALID_PARAMETER;
    return FeatureOperation<GenApi::IEnumeration>(FRAMIX_METHOD(GetEnumEntrySize), name, kNoCheck, kEntrySize,
                                                  [&](auto& node) {
                                                      GenApi::NodeList_t entries;
                                                      node.GetEntries(entries);
                                                      *count = int(entries.size());
                                                  });
}

// For an index outside the list the call still succeeds and leaves *value untouched, so the caller
// should take its bound from GetEnumEntrySize.
int CVexoDevice::GetEnumEntryIntValue(const GenICam::gcstring& name, int index, int* value) {
    if (!value) return VEXO_ERR_INVALID_PARAMETER;
    return FeatureOperation<GenApi::IEnumeration>(FRAMIX_METHOD(GetEnumEntryIntValue), name, kNoCheck, kEntryInt,
                                                  [&](auto& node) {
                                                      if (auto* entry = EntryAt(node, index))
                                                          *value = int(uint32_t(uint64_t(entry->GetValue())));
                                                  });
}

// Gives the entry's symbolic name, the text SetEnumReg takes. With an index outside the list
// neither symbol nor *size is written.
int CVexoDevice::GetEnumEntryValue(const GenICam::gcstring& name, int index, char* symbol, unsigned* size) {
    if (!size) return VEXO_ERR_INVALID_PARAMETER;
    return FeatureOperation<GenApi::IEnumeration>(FRAMIX_METHOD(GetEnumEntryValue), name, kNoCheck, kEntryValue,
                                                  [&](auto& node) {
                                                      if (auto* entry = EntryAt(node, index))
                                                          TextOut(entry->GetSymbolic(), symbol, size);
                                                  });
}

}  // namespace framix
