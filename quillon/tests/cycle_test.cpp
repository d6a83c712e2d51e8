#include "quillon/error.hpp"
