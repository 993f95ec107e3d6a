#include "USBDevicePrivate.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>


// With hotplug the event thread blocks in libusb until something happens;
// this only bounds each wait.
static const time_t kEventWaitSeconds = 60;
// Without hotplug the device list is read again this often.
static const std::chrono::milliseconds kPollPeriod(250);


namespace {

// An arrival or a departure not announced yet; holds a device reference.
struct Change {
	libusb_device*	device;
	bool			arrived;
};

// A device announced to DeviceAdded; holds a device reference. `kept` is
// NULL when the device was declined.
struct Known {
	libusb_device*	device;
	uint8			bus;
	uint8			address;
	BUSBDevice*		kept;
};

}  // namespace


// Notices are delivered by one thread at a time: the Start() caller before
// the roster's thread exists, then that thread alone. Changes are queued
// first because libusb reports hotplug events from inside its event
// handling, where the synchronous transfers a notice may make (reading
// strings) fail with LIBUSB_ERROR_BUSY. Any thread that transfers on a kept
// device handles the context's events for a while, and may be the one that
// queues a change: fChangesQueued then keeps the roster's thread from
// blocking in libusb with the change undelivered.
class BUSBRoster::Private {
public:
								Private(BUSBRoster* roster);

			void				Start();
			void				Stop();
			status_t			StartStatus() const;

private:
	static	int LIBUSB_CALL		HotplugChanged(libusb_context* context,
									libusb_device* device,
									libusb_hotplug_event event,
									void* userData);

			void				Queue(libusb_device* device, bool arrived);
			void				SetChangesQueued(int queued);
			void				QueueListChanges();
			void				Deliver();
			void				Arrive(libusb_device* device);
			void				Leave(libusb_device* device);
			void				HandleEvents();
			void				PollList();

			BUSBRoster*			fRoster;
			libusb_context*		fContext;
			status_t			fStartStatus;
			bool				fHotplug;
			libusb_hotplug_callback_handle fHotplugHandle;
			std::thread			fThread;
			std::atomic<bool>	fStopping;
			std::mutex			fLock;
				// guards fPending, and fStopping for fStopRequested
			std::condition_variable fStopRequested;
			std::vector<Change>	fPending;
			int					fChangesQueued;
				// set and cleared with libusb's event waiters lock held;
				// libusb reads it before it waits for events
			std::vector<Known>	fKnown;
				// touched only by the thread that delivers notices
};


BUSBRoster::Private::Private(BUSBRoster* roster)
	:
	fRoster(roster),
	fContext(NULL),
	fStartStatus(B_NO_INIT),
	fHotplug(false),
	fHotplugHandle(0),
	fStopping(false),
	fChangesQueued(0)
{
}


void
BUSBRoster::Private::Start()
{
	if (fContext != NULL)
		return;

	libusb_context* context;
	if (libusb_init(&context) != LIBUSB_SUCCESS) {
		fStartStatus = B_ERROR;
		return;
	}
	fContext = context;
	fStartStatus = B_OK;
	fStopping = false;

	// The devices present are reported from within the registration.
	fHotplug = libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0
		&& libusb_hotplug_register_callback(fContext,
			LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED
				| LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
			LIBUSB_HOTPLUG_ENUMERATE, LIBUSB_HOTPLUG_MATCH_ANY,
			LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
			&HotplugChanged, this, &fHotplugHandle) == LIBUSB_SUCCESS;
	if (!fHotplug)
		QueueListChanges();
	Deliver();

	if (fHotplug)
		fThread = std::thread(&Private::HandleEvents, this);
	else
		fThread = std::thread(&Private::PollList, this);
}


void
BUSBRoster::Private::Stop()
{
	if (fContext == NULL)
		return;

	{
		std::lock_guard<std::mutex> lock(fLock);
		fStopping = true;
	}
	fStopRequested.notify_all();
	libusb_interrupt_event_handler(fContext);
	fThread.join();
	if (fHotplug)
		libusb_hotplug_deregister_callback(fContext, fHotplugHandle);

	for (const Known& known : fKnown) {
		if (known.kept != NULL) {
			fRoster->DeviceRemoved(known.kept);
			delete known.kept;
		}
		libusb_unref_device(known.device);
	}
	fKnown.clear();
	for (const Change& change : fPending)
		libusb_unref_device(change.device);
	fPending.clear();

	libusb_exit(fContext);
	fContext = NULL;
}


status_t
BUSBRoster::Private::StartStatus() const
{
	return fStartStatus;
}


int LIBUSB_CALL
BUSBRoster::Private::HotplugChanged(libusb_context*, libusb_device* device,
	libusb_hotplug_event event, void* userData)
{
	static_cast<Private*>(userData)->Queue(device,
		event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
	return 0;
}


void
BUSBRoster::Private::Queue(libusb_device* device, bool arrived)
{
	{
		std::lock_guard<std::mutex> lock(fLock);
		fPending.push_back(Change{libusb_ref_device(device), arrived});
	}
	SetChangesQueued(1);
}


void
BUSBRoster::Private::SetChangesQueued(int queued)
{
	libusb_lock_event_waiters(fContext);
	fChangesQueued = queued;
	libusb_unlock_event_waiters(fContext);
}


// Without hotplug: compares libusb's device list with the known devices.
// Departures are queued first, so that a device replaced at the same
// address leaves before its successor arrives.
void
BUSBRoster::Private::QueueListChanges()
{
	libusb_device** list;
	ssize_t count = libusb_get_device_list(fContext, &list);
	if (count < 0)
		return;

	for (const Known& known : fKnown) {
		bool present = false;
		for (ssize_t i = 0; i < count && !present; i++)
			present = list[i] == known.device;
		if (!present)
			Queue(known.device, false);
	}
	// Arrive() passes over the devices already known.
	for (ssize_t i = 0; i < count; i++)
		Queue(list[i], true);
	libusb_free_device_list(list, 1);
}


void
BUSBRoster::Private::Deliver()
{
	while (true) {
		SetChangesQueued(0);
		std::vector<Change> changes;
		{
			std::lock_guard<std::mutex> lock(fLock);
			changes.swap(fPending);
		}
		if (changes.empty())
			return;

		for (const Change& change : changes) {
			if (change.arrived)
				Arrive(change.device);
			else
				Leave(change.device);
			libusb_unref_device(change.device);
		}
	}
}


// The devices present at the start can be reported twice: once from the
// registration, once more from the event handling.
void
BUSBRoster::Private::Arrive(libusb_device* device)
{
	uint8 bus = libusb_get_bus_number(device);
	uint8 address = libusb_get_device_address(device);
	for (const Known& known : fKnown) {
		if (known.bus == bus && known.address == address)
			return;
	}

	BUSBDevice* announced = usbkit::NewAnnouncedDevice(device);
	if (announced == NULL)
		return;
	Known known = { libusb_ref_device(device), bus, address, NULL };
	if (fRoster->DeviceAdded(announced) == B_OK)
		known.kept = announced;
	else
		delete announced;
	fKnown.push_back(known);
}


void
BUSBRoster::Private::Leave(libusb_device* device)
{
	for (auto known = fKnown.begin(); known != fKnown.end(); known++) {
		if (known->device != device)
			continue;

		Known left = *known;
		fKnown.erase(known);
		if (left.kept != NULL) {
			fRoster->DeviceRemoved(left.kept);
			delete left.kept;
		}
		libusb_unref_device(left.device);
		return;
	}
}


void
BUSBRoster::Private::HandleEvents()
{
	while (!fStopping) {
		timeval timeout = { kEventWaitSeconds, 0 };
		libusb_handle_events_timeout_completed(fContext, &timeout,
			&fChangesQueued);
		Deliver();
	}
}


void
BUSBRoster::Private::PollList()
{
	std::unique_lock<std::mutex> lock(fLock);
	while (!fStopRequested.wait_for(lock, kPollPeriod,
			[this]() { return fStopping.load(); })) {
		lock.unlock();
		QueueListChanges();
		Deliver();
		lock.lock();
	}
}


BUSBRoster::BUSBRoster()
	:
	fData(new Private(this))
{
}


// As in Haiku's kit: Stop() here calls DeviceRemoved() for every kept
// device, and the subclass is gone by now, so that is a pure virtual call.
// A subclass that keeps devices stops the roster in its own destructor.
BUSBRoster::~BUSBRoster()
{
	Stop();
}


void
BUSBRoster::Start()
{
	fData->Start();
}


void
BUSBRoster::Stop()
{
	fData->Stop();
}


status_t
BUSBRoster::StartStatus() const
{
	return fData->StartStatus();
}
