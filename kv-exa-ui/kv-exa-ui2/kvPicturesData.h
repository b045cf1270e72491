// The embedded PNG files; the table is generated from res/*.png at build time.
#ifndef KVPICTURESDATA_H
#define KVPICTURESDATA_H

#include <cstddef>

struct kvPictureData {
    const char *name;  // file name without ".png"
    const unsigned char *bytes;
    size_t size;
};

extern const kvPictureData kvPictureTable[];
extern const size_t kvPictureCount;

#endif
