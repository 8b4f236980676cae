#include "formclient/plumo.h"
