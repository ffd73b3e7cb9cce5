#ifndef TOLVEK_CHECKS_BUILD_DS_HPP
#define TOLVEK_CHECKS_BUILD_DS_HPP

// A datasource held in memory with one point feature at (x, y) named
// "null island", and with second set a further one at (x + 1, y + 1) that
// also carries "name2". Both features have id 1 and share one context.

#include <mapnik/datasource.hpp>

#include <memory>

std::shared_ptr<mapnik::datasource> build_ds(double x, double y, bool second);

#endif
