// Boost.URL ships here as headers only: this is the one translation unit of the program that compiles its
// implementation. Include <boost/url/...> headers elsewhere, never src.hpp again.
#include <boost/url/src.hpp>
