#ifndef TOLVEK_TEST_FUZZ_READ_FEATURES_HPP
#define TOLVEK_TEST_FUZZ_READ_FEATURES_HPP

#include <mapnik/featureset.hpp>

// Reads a featureset to its end as a renderer would, touching every
// feature's geometry, attributes and raster pixels. A feature whose
// decoding throws a std::exception is passed over, as the featureset allows.
void read_features(mapnik::featureset_ptr const& features);

#endif
