#include "nmea_reader.h"

#include <string.h>

void nmea_reader_reset(NmeaReaderState* reader) {
    memset(reader, 0, sizeof(*reader));
    reader->location.size = sizeof(reader->location);
    reader->satellites.size = sizeof(reader->satellites);
    for (GpsSvInfo& sv : reader->satellites.sv_list) sv.size = sizeof(sv);
    reader->date_year = reader->date_month = reader->date_day = -1;
}

void nmea_reader_feed(NmeaReaderState*, const char*, size_t) {}
