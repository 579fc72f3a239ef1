// The 64-bit name of the usage-statistics stand-in: the same source.
#include "usagemon/usagemon.cpp"
