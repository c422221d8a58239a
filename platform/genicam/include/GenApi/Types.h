// Enumerations and list types of the GenApi interfaces. The numeric values
// are the ones callers store and compare (access mode RW is 4, visibility
// Guru is 2, representation HexNumber is 4).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GenICam/GCBase.h"

#define GENAPI_API __attribute__((visibility("default")))

namespace GenApi {

using namespace GenICam;

enum EAccessMode { NI, NA, WO, RO, RW, _UndefinedAccesMode, _CycleDetectAccesMode };

enum EVisibility { Beginner = 0, Expert = 1, Guru = 2, Invisible = 3, _UndefinedVisibility = 99 };

enum ECachingMode { NoCache, WriteThrough, WriteAround, _UndefinedCachingMode };

enum ERepresentation {
    Linear,
    Logarithmic,
    Boolean,
    PureNumber,
    HexNumber,
    IPV4Address,
    MACAddress,
    _UndefinedRepresentation
};

enum EEndianess { BigEndian, LittleEndian, _UndefinedEndian };

enum ESign { Signed, Unsigned, _UndefinedSign };

enum EDisplayNotation { fnAutomatic, fnFixed, fnScientific, _UndefinedEDisplayNotation };

enum ESlope { Increasing, Decreasing, Varying, Automatic, _UndefinedESlope };

enum EInterfaceType {
    intfIValue,
    intfIBase,
    intfIInteger,
    intfIBoolean,
    intfICommand,
    intfIFloat,
    intfIString,
    intfIRegister,
    intfICategory,
    intfIEnumeration,
    intfIEnumEntry,
    intfIPort
};

enum ENameSpace { Custom, Standard, _UndefinedNameSpace };

class INode;
class IValue;

using NodeList_t = std::vector<INode*>;
using FeatureList_t = std::vector<IValue*>;
using StringList_t = gcstring_vector;

// Readable/writable helpers over access modes.
inline bool IsReadable(EAccessMode mode) { return mode == RO || mode == RW; }
inline bool IsWritable(EAccessMode mode) { return mode == WO || mode == RW; }
inline bool IsAvailable(EAccessMode mode) { return mode != NA && mode != NI; }
inline bool IsImplemented(EAccessMode mode) { return mode != NI; }

}  // namespace GenApi
