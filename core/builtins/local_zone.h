#pragma once
// The local time zone and the wall clock, as the Date class asks the host for them.

// The zone at a UTC time: its standard offset from UTC and the daylight-saving amount in
// force (both in ms, east of Greenwich positive; local time = UTC + both).
struct LocalZoneAnswer {
  double standardOffsetMs;
  double daylightMs;
};

// The host call. The default reads the system's zone data for the zone that TZ names
// (the system's local zone without TZ); it reads anew whenever TZ changes.
LocalZoneAnswer localZoneAt(double utcMs);

// Milliseconds since 1970-01-01 00:00:00 UTC, now.
double currentTimeMs();
