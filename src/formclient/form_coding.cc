#include "formclient/form_coding.h"
