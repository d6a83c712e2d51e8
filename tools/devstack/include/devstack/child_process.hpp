#pragma once

// The former name of devstack/logged_child.hpp, kept only for the chaos driver's include; goes
// once that include names devstack/logged_child.hpp.

#include "devstack/logged_child.hpp"
