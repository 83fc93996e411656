// The platform's GPS hardware interface: the records a GPS module fills and
// the tables of functions it hands out or receives. Layouts are the
// platform's ABI; the sizes are pinned below for the tablet's 32-bit build.
#pragma once

#include <hardware/hardware.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Module id the loader looks for.
#define GPS_HARDWARE_MODULE_ID "gps"

// Milliseconds since 1970-01-01 00:00:00 UTC.
typedef int64_t GpsUtcTime;

// Most satellites one GpsSvStatus carries.
#define GPS_MAX_SVS 32

// Requested positioning mode (set_position_mode).
typedef uint32_t GpsPositionMode;
#define GPS_POSITION_MODE_STANDALONE 0
#define GPS_POSITION_MODE_MS_BASED 1
#define GPS_POSITION_MODE_MS_ASSISTED 2

// Requested recurrence (set_position_mode).
typedef uint32_t GpsPositionRecurrence;
#define GPS_POSITION_RECURRENCE_PERIODIC 0
#define GPS_POSITION_RECURRENCE_SINGLE 1

// Engine and session status (GpsStatus.status).
typedef uint16_t GpsStatusValue;
#define GPS_STATUS_NONE 0
#define GPS_STATUS_SESSION_BEGIN 1
#define GPS_STATUS_SESSION_END 2
#define GPS_STATUS_ENGINE_ON 3
#define GPS_STATUS_ENGINE_OFF 4

// Validity bits of GpsLocation.flags.
typedef uint16_t GpsLocationFlags;
#define GPS_LOCATION_HAS_LAT_LONG 0x0001
#define GPS_LOCATION_HAS_ALTITUDE 0x0002
#define GPS_LOCATION_HAS_SPEED 0x0004
#define GPS_LOCATION_HAS_BEARING 0x0008
#define GPS_LOCATION_HAS_ACCURACY 0x0010

// Capability bits passed to set_capabilities_cb.
#define GPS_CAPABILITY_SCHEDULING 0x0000001
#define GPS_CAPABILITY_MSB 0x0000002
#define GPS_CAPABILITY_MSA 0x0000004
#define GPS_CAPABILITY_SINGLE_SHOT 0x0000008

// Aiding data the platform may ask to delete (delete_aiding_data).
typedef uint16_t GpsAidingData;
#define GPS_DELETE_EPHEMERIS 0x0001
#define GPS_DELETE_ALMANAC 0x0002
#define GPS_DELETE_POSITION 0x0004
#define GPS_DELETE_TIME 0x0008
#define GPS_DELETE_IONO 0x0010
#define GPS_DELETE_UTC 0x0020
#define GPS_DELETE_HEALTH 0x0040
#define GPS_DELETE_SVDIR 0x0080
#define GPS_DELETE_SVSTEER 0x0100
#define GPS_DELETE_SADATA 0x0200
#define GPS_DELETE_RTI 0x0400
#define GPS_DELETE_CELLDB_INFO 0x8000
#define GPS_DELETE_ALL 0xFFFF

// Assisted-GPS server kinds (AGpsInterface.set_server).
typedef uint16_t AGpsType;
#define AGPS_TYPE_SUPL 1
#define AGPS_TYPE_C2K 2

// Assisted-GPS data-connection requests (AGpsStatus.status).
typedef uint16_t AGpsStatusValue;
#define GPS_REQUEST_AGPS_DATA_CONN 1
#define GPS_RELEASE_AGPS_DATA_CONN 2
#define GPS_AGPS_DATA_CONNECTED 3
#define GPS_AGPS_DATA_CONN_DONE 4
#define GPS_AGPS_DATA_CONN_FAILED 5

// Extension names for get_extension.
#define GPS_XTRA_INTERFACE "gps-xtra"
#define AGPS_INTERFACE "agps"

typedef struct {
    size_t size;
    GpsLocationFlags flags;
    double latitude;   // degrees, north positive
    double longitude;  // degrees, east positive
    double altitude;   // metres above the WGS84 ellipsoid
    float speed;       // metres per second
    float bearing;     // degrees
    float accuracy;    // metres (the module reports a dilution of precision)
    GpsUtcTime timestamp;
} GpsLocation;

typedef struct {
    size_t size;
    GpsStatusValue status;
} GpsStatus;

typedef struct {
    size_t size;
    int prn;
    float snr;
    float elevation;
    float azimuth;
} GpsSvInfo;

typedef struct {
    size_t size;
    int num_svs;
    GpsSvInfo sv_list[GPS_MAX_SVS];
    // Bit (32 - prn) of each mask stands for that satellite.
    uint32_t ephemeris_mask;
    uint32_t almanac_mask;
    uint32_t used_in_fix_mask;
} GpsSvStatus;

typedef void (*gps_location_callback)(GpsLocation* location);
typedef void (*gps_status_callback)(GpsStatus* status);
typedef void (*gps_sv_status_callback)(GpsSvStatus* sv_info);
typedef void (*gps_nmea_callback)(GpsUtcTime timestamp, const char* nmea, int length);
typedef void (*gps_set_capabilities)(uint32_t capabilities);
typedef void (*gps_acquire_wakelock)(void);
typedef void (*gps_release_wakelock)(void);
// Runs start(arg) once on a new thread the platform creates, and returns at once.
typedef pthread_t (*gps_create_thread)(const char* name, void (*start)(void*), void* arg);

typedef struct {
    size_t size;
    gps_location_callback location_cb;
    gps_status_callback status_cb;
    gps_sv_status_callback sv_status_cb;
    gps_nmea_callback nmea_cb;
    gps_set_capabilities set_capabilities_cb;
    gps_acquire_wakelock acquire_wakelock_cb;
    gps_release_wakelock release_wakelock_cb;
    gps_create_thread create_thread_cb;
} GpsCallbacks;

typedef struct {
    size_t size;
    int (*init)(GpsCallbacks* callbacks);
    int (*start)(void);
    int (*stop)(void);
    void (*cleanup)(void);
    int (*inject_time)(GpsUtcTime time, int64_t time_reference, int uncertainty);
    int (*inject_location)(double latitude, double longitude, float accuracy);
    void (*delete_aiding_data)(GpsAidingData flags);
    int (*set_position_mode)(GpsPositionMode mode, GpsPositionRecurrence recurrence,
                             uint32_t min_interval, uint32_t preferred_accuracy,
                             uint32_t preferred_time);
    const void* (*get_extension)(const char* name);
} GpsInterface;

typedef void (*gps_xtra_download_request)(void);

typedef struct {
    gps_xtra_download_request download_request_cb;
    gps_create_thread create_thread_cb;
} GpsXtraCallbacks;

typedef struct {
    size_t size;
    int (*init)(GpsXtraCallbacks* callbacks);
    int (*inject_xtra_data)(char* data, int length);
} GpsXtraInterface;

typedef struct {
    size_t size;
    AGpsType type;
    AGpsStatusValue status;
} AGpsStatus;

typedef void (*agps_status_callback)(AGpsStatus* status);

typedef struct {
    agps_status_callback status_cb;
    gps_create_thread create_thread_cb;
} AGpsCallbacks;

typedef struct {
    size_t size;
    void (*init)(AGpsCallbacks* callbacks);
    int (*data_conn_open)(const char* apn);
    int (*data_conn_closed)(void);
    int (*data_conn_failed)(void);
    int (*set_server)(AGpsType type, const char* hostname, int port);
} AGpsInterface;

struct gps_device_t {
    struct hw_device_t common;
    const GpsInterface* (*get_gps_interface)(struct gps_device_t* dev);
};

#ifdef __cplusplus
}
#endif

#if defined(__i386__)
#ifdef __cplusplus
#define GPS_LAYOUT_ASSERT static_assert
#else
#define GPS_LAYOUT_ASSERT _Static_assert
#endif
GPS_LAYOUT_ASSERT(sizeof(GpsLocation) == 52, "GpsLocation layout");
GPS_LAYOUT_ASSERT(sizeof(GpsSvStatus) == 660, "GpsSvStatus layout");
GPS_LAYOUT_ASSERT(sizeof(GpsSvInfo) == 20, "GpsSvInfo layout");
GPS_LAYOUT_ASSERT(sizeof(GpsStatus) == 8, "GpsStatus layout");
GPS_LAYOUT_ASSERT(sizeof(GpsInterface) == 40, "GpsInterface layout");
GPS_LAYOUT_ASSERT(sizeof(GpsXtraInterface) == 12, "GpsXtraInterface layout");
GPS_LAYOUT_ASSERT(sizeof(AGpsInterface) == 24, "AGpsInterface layout");
GPS_LAYOUT_ASSERT(sizeof(GpsCallbacks) == 36, "GpsCallbacks layout");
GPS_LAYOUT_ASSERT(sizeof(struct gps_device_t) == 68, "gps_device_t layout");
#undef GPS_LAYOUT_ASSERT
#endif
