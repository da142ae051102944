// A copy of ZRGlobalData's process-wide places (base and configuration
// directories, file paths, postmaster, unusable files, log sink,
// scrambler) and putting such a copy back. A test program runs many tests
// in one process; its shared main gives each test the places it found.
// Test support only: no program links it.
#pragma once

#include <memory>

struct ZRGlobalPlaces;

std::shared_ptr<const ZRGlobalPlaces> ZRSaveGlobalPlacesForTests();
void ZRRestoreGlobalPlacesForTests(const ZRGlobalPlaces& saved);
