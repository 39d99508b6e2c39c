#pragma once
// The player's side of timeline sound: the stream-sync answers the tick asks, and the per-tick
// service (sound tags the read-ahead queued, purging stopped channels).
class Player;
class StreamSoundSync;

StreamSoundSync* playerStreamSoundSync();
// Once per tick on the UI thread, before the frames advance.
void serviceTimelineSound(Player& player);
