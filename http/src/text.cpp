#include "http/text.hpp"
