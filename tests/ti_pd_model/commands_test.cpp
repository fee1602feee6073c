#include "pd_fixture.h"
