// ZRPop3Background: the background threads of the mail-access service
// (news feed, statistics, cleaner, saver), started and woken through these two calls
// so the service does not depend on their classes.
//
// StartPop3BackgroundThreads starts each thread into its group of the
// service's thread table (ServicePop3::StartThread), in the order news
// feed, statistics, cleaner, saver; the saver is given the service first.
// StopPop3BackgroundThreads runs at the service's stop after the wake-up
// events were set, for whatever the threads need beyond those events.
//
// Called on the service thread (start) and the control thread (stop).
#pragma once

class ServicePop3;

void StartPop3BackgroundThreads(ServicePop3& service);
void StopPop3BackgroundThreads();
