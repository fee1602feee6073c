// The progress and debug callbacks live below the engine, which every room reaches.
#pragma once

#include "foundation/callback.h"
