// GenApi: node maps over camera description files.
#pragma once

#include "GenICam/GCBase.h"
#include "GenApi/Types.h"
#include "GenApi/Interfaces.h"
#include "GenApi/Pointer.h"
#include "GenApi/NodeMapRef.h"
