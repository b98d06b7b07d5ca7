#include "WebListener.h"
