#include "runner/pause.h"
