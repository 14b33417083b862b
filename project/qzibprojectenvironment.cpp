#include "qzibprojectenvironment.h"
