/* Preloaded into gamescope for the tests: lets the release's gamescope composite on Mesa's
 * lavapipe, a Vulkan device without a GPU, which it would refuse.
 *
 * gamescope asks the device for VK_EXT_physical_device_drm and its DRM render node, and for
 * dma-buf import; lavapipe has neither. The shim lists both extensions, drops them again where
 * the device is made, and names /dev/null as the render node: the compositor opens it without
 * complaint, and its clients, which cannot make buffers there, fall back to shared memory. */
#define _GNU_SOURCE
#define WLR_USE_UNSTABLE
#include <dlfcn.h>
#include <link.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vulkan/vulkan.h>
#include <wlr/types/wlr_buffer.h>
#include <xf86drm.h>

static const char* const listed[] = {
    VK_EXT_PHYSICAL_DEVICE_DRM_EXTENSION_NAME,
    VK_EXT_EXTERNAL_MEMORY_DMA_BUF_EXTENSION_NAME,
};
enum { listedCount = sizeof listed / sizeof listed[0] };
static const char renderNode[] = "/dev/null";

static PFN_vkGetInstanceProcAddr nextGetInstanceProcAddr;
static PFN_vkGetDeviceProcAddr nextGetDeviceProcAddr;
static PFN_vkEnumerateDeviceExtensionProperties nextEnumerateDeviceExtensionProperties;
static PFN_vkCreateDevice nextCreateDevice;
static PFN_vkGetPhysicalDeviceProperties2 nextGetPhysicalDeviceProperties2;
static PFN_vkGetPhysicalDeviceFeatures2 nextGetPhysicalDeviceFeatures2;
static PFN_vkCmdCopyBufferToImage nextCmdCopyBufferToImage;
static PFN_vkDestroySurfaceKHR nextDestroySurfaceKHR;

static int IsListed(const char* name)
{
    for (int i = 0; i < listedCount; ++i)
        if (strcmp(name, listed[i]) == 0)
            return 1;
    return 0;
}

static dev_t RenderNodeDevice(void)
{
    struct stat node;
    return stat(renderNode, &node) == 0 ? node.st_rdev : 0;
}

static VKAPI_ATTR VkResult VKAPI_CALL EnumerateDeviceExtensionProperties(
    VkPhysicalDevice device, const char* layer, uint32_t* count, VkExtensionProperties* properties)
{
    if (layer != NULL)
        return nextEnumerateDeviceExtensionProperties(device, layer, count, properties);
    uint32_t own = 0;
    VkResult result = nextEnumerateDeviceExtensionProperties(device, NULL, &own, NULL);
    if (result != VK_SUCCESS)
        return result;
    VkExtensionProperties* all = calloc(own + listedCount, sizeof *all);
    if (all == NULL)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    result = nextEnumerateDeviceExtensionProperties(device, NULL, &own, all);
    uint32_t total = own;
    for (int i = 0; i < listedCount; ++i) {
        int present = 0;
        for (uint32_t j = 0; j < own; ++j)
            present = present || strcmp(all[j].extensionName, listed[i]) == 0;
        if (!present) {
            strcpy(all[total].extensionName, listed[i]);
            all[total].specVersion = 1;
            ++total;
        }
    }
    if (properties == NULL) {
        *count = total;
    } else {
        uint32_t copied = *count < total ? *count : total;
        memcpy(properties, all, copied * sizeof *all);
        result = copied < total ? VK_INCOMPLETE : result;
        *count = copied;
    }
    free(all);
    return result;
}

/* Drops a feature lavapipe lacks from a chain of feature structures the caller asks for. */
static void WithoutYcbcr(const void* chain)
{
    for (VkBaseOutStructure* s = (VkBaseOutStructure*)chain; s != NULL; s = s->pNext) {
        if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES)
            ((VkPhysicalDeviceVulkan11Features*)s)->samplerYcbcrConversion = VK_FALSE;
        else if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLER_YCBCR_CONVERSION_FEATURES)
            ((VkPhysicalDeviceSamplerYcbcrConversionFeatures*)s)->samplerYcbcrConversion = VK_FALSE;
    }
}

static VKAPI_ATTR VkResult VKAPI_CALL CreateDevice(VkPhysicalDevice physical,
                                                   const VkDeviceCreateInfo* info,
                                                   const VkAllocationCallbacks* allocator,
                                                   VkDevice* device)
{
    VkDeviceCreateInfo own = *info;
    const char** names = calloc(info->enabledExtensionCount + 1, sizeof *names);
    if (names == NULL)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < info->enabledExtensionCount; ++i)
        if (!IsListed(info->ppEnabledExtensionNames[i]))
            names[kept++] = info->ppEnabledExtensionNames[i];
    own.enabledExtensionCount = kept;
    own.ppEnabledExtensionNames = names;
    WithoutYcbcr(info->pNext);
    VkResult result = nextCreateDevice(physical, &own, allocator, device);
    free(names);
    return result;
}

static VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceProperties2(VkPhysicalDevice device,
                                                               VkPhysicalDeviceProperties2* out)
{
    nextGetPhysicalDeviceProperties2(device, out);
    for (VkBaseOutStructure* s = out->pNext; s != NULL; s = s->pNext) {
        if (s->sType != VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRM_PROPERTIES_EXT)
            continue;
        VkPhysicalDeviceDrmPropertiesEXT* drm = (VkPhysicalDeviceDrmPropertiesEXT*)s;
        const dev_t node = RenderNodeDevice();
        drm->hasPrimary = VK_FALSE;
        drm->hasRender = VK_TRUE;
        drm->renderMajor = major(node);
        drm->renderMinor = minor(node);
    }
}

static VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceFeatures2(VkPhysicalDevice device,
                                                             VkPhysicalDeviceFeatures2* out)
{
    nextGetPhysicalDeviceFeatures2(device, out);
    WithoutYcbcr(out->pNext);
}

/* gamescope hands the stride of a shared-memory buffer over as its row length, which Vulkan
 * counts in texels, not bytes: lavapipe would read past the buffer's end. */
enum { texelBytes = 4 }; /* the formats gamescope takes from shared memory */

static VKAPI_ATTR void VKAPI_CALL CmdCopyBufferToImage(VkCommandBuffer commands, VkBuffer buffer,
                                                       VkImage image, VkImageLayout layout,
                                                       uint32_t count,
                                                       const VkBufferImageCopy* regions)
{
    VkBufferImageCopy* own = calloc(count, sizeof *own);
    if (own == NULL)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        own[i] = regions[i];
        if (own[i].bufferRowLength >= texelBytes * own[i].imageExtent.width &&
            own[i].bufferRowLength % texelBytes == 0)
            own[i].bufferRowLength /= texelBytes;
    }
    nextCmdCopyBufferToImage(commands, buffer, image, layout, count, own);
    free(own);
}

static PFN_vkVoidFunction Own(const char* name, PFN_vkVoidFunction next);
static VKAPI_ATTR void VKAPI_CALL DestroySurfaceKHR(VkInstance instance, VkSurfaceKHR surface,
                                                    const VkAllocationCallbacks* allocator);

static VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* name)
{
    return Own(name, nextGetDeviceProcAddr(device, name));
}

/* The shim's own function in the place of the next one of that name, where it has one. */
static PFN_vkVoidFunction Own(const char* name, PFN_vkVoidFunction next)
{
    if (next == NULL)
        return NULL;
#define OWN(fn)                                                                                    \
    if (strcmp(name, "vk" #fn) == 0 || strcmp(name, "vk" #fn "KHR") == 0) {                        \
        next##fn = (PFN_vk##fn)next;                                                               \
        return (PFN_vkVoidFunction)fn;                                                             \
    }
    OWN(EnumerateDeviceExtensionProperties)
    OWN(CreateDevice)
    OWN(GetPhysicalDeviceProperties2)
    OWN(GetPhysicalDeviceFeatures2)
    OWN(GetDeviceProcAddr)
    OWN(CmdCopyBufferToImage)
    OWN(DestroySurfaceKHR)
#undef OWN
    return next;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance instance,
                                                               const char* name)
{
    if (nextGetInstanceProcAddr == NULL)
        *(void**)&nextGetInstanceProcAddr = dlsym(RTLD_NEXT, "vkGetInstanceProcAddr");
    if (nextGetInstanceProcAddr == NULL)
        return NULL;
    if (strcmp(name, "vkGetInstanceProcAddr") == 0)
        return (PFN_vkVoidFunction)vkGetInstanceProcAddr;
    return Own(name, nextGetInstanceProcAddr(instance, name));
}

/* Nested on X, gamescope shows its picture in an SDL window, and SDL makes the window's Vulkan
 * surface on SDL's own X connection: the one its event thread waits on with poll(), for the
 * window's events and for the wake-up that SDL_PushEvent sends from gamescope's other threads
 * (gamescope shows and hides the window so). lavapipe presents on the surface's connection and
 * reads there the replies it waits for. Where the X server hands the wake-up over together with
 * such a reply, lavapipe's read takes both off the socket and SDL's poll() never returns: the
 * window stays hidden, and every picture after it goes to a window that is not there. The
 * surface is made on an X connection of its own instead, to the same server, for SDL's window. */
struct SdlWindow;
/* SDL_SysWMinfo, as SDL 2 keeps it in every release. */
struct SdlWindowInfo {
    uint8_t version[3];
    int subsystem;
    union {
        struct {
            void* display;
            unsigned long window;
        } x11;
        uint8_t padding[64];
    } info;
};
enum { sdlX11 = 2 };

/* The create infos of VK_KHR_xlib_surface and VK_KHR_xcb_surface, whose headers would want the
 * X libraries' own. */
struct XlibSurfaceInfo {
    VkStructureType sType;
    const void* pNext;
    VkFlags flags;
    void* display;
    unsigned long window;
};
struct XcbSurfaceInfo {
    VkStructureType sType;
    const void* pNext;
    VkFlags flags;
    void* connection;
    uint32_t window;
};
typedef VkResult(VKAPI_PTR* CreateSurface)(VkInstance, const void*, const VkAllocationCallbacks*,
                                           VkSurfaceKHR*);

/* The connection the surface presents on; one surface at a time, as gamescope makes it. */
static struct {
    VkSurfaceKHR surface;
    void* connection;
    int (*closeXlib)(void*);
    void (*closeXcb)(void*);
} presenting;

static void ClosePresenting(void)
{
    if (presenting.connection != NULL && presenting.closeXlib != NULL)
        presenting.closeXlib(presenting.connection);
    else if (presenting.connection != NULL && presenting.closeXcb != NULL)
        presenting.closeXcb(presenting.connection);
    presenting.surface = VK_NULL_HANDLE;
    presenting.connection = NULL;
    presenting.closeXlib = NULL;
    presenting.closeXcb = NULL;
}

/* The surface on a connection of its own, through whichever of the two the instance has. */
static VkResult CreateOwnSurface(VkInstance instance, const char* display, unsigned long window,
                                 VkSurfaceKHR* surface)
{
    CreateSurface xlib = (CreateSurface)nextGetInstanceProcAddr(instance, "vkCreateXlibSurfaceKHR");
    CreateSurface xcb = (CreateSurface)nextGetInstanceProcAddr(instance, "vkCreateXcbSurfaceKHR");
    if (xlib != NULL) {
        void* (*open)(const char*);
        *(void**)&open = dlsym(RTLD_DEFAULT, "XOpenDisplay");
        *(void**)&presenting.closeXlib = dlsym(RTLD_DEFAULT, "XCloseDisplay");
        if (open == NULL || presenting.closeXlib == NULL ||
            (presenting.connection = open(display)) == NULL)
            return VK_ERROR_INITIALIZATION_FAILED;
        const struct XlibSurfaceInfo info = {
            .sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR,
            .display = presenting.connection,
            .window = window,
        };
        return xlib(instance, &info, NULL, surface);
    }
    if (xcb != NULL) {
        void* (*open)(const char*, int*);
        int (*failed)(void*);
        *(void**)&open = dlsym(RTLD_DEFAULT, "xcb_connect");
        *(void**)&failed = dlsym(RTLD_DEFAULT, "xcb_connection_has_error");
        *(void**)&presenting.closeXcb = dlsym(RTLD_DEFAULT, "xcb_disconnect");
        if (open == NULL || failed == NULL || presenting.closeXcb == NULL)
            return VK_ERROR_INITIALIZATION_FAILED;
        presenting.connection = open(display, NULL);
        if (failed(presenting.connection))
            return VK_ERROR_INITIALIZATION_FAILED;
        const struct XcbSurfaceInfo info = {
            .sType = VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR,
            .connection = presenting.connection,
            .window = (uint32_t)window,
        };
        return xcb(instance, &info, NULL, surface);
    }
    return VK_ERROR_EXTENSION_NOT_PRESENT;
}

int SDL_Vulkan_CreateSurface(struct SdlWindow* window, VkInstance instance, VkSurfaceKHR* surface)
{
    int (*windowInfo)(struct SdlWindow*, struct SdlWindowInfo*);
    const char* (*displayName)(void*);
    *(void**)&windowInfo = dlsym(RTLD_DEFAULT, "SDL_GetWindowWMInfo");
    *(void**)&displayName = dlsym(RTLD_DEFAULT, "XDisplayString");
    if (nextGetInstanceProcAddr == NULL)
        *(void**)&nextGetInstanceProcAddr = dlsym(RTLD_NEXT, "vkGetInstanceProcAddr");
    struct SdlWindowInfo info = {.version = {2, 0, 0}};
    if (windowInfo != NULL && displayName != NULL && nextGetInstanceProcAddr != NULL &&
        presenting.connection == NULL && windowInfo(window, &info) && info.subsystem == sdlX11) {
        if (CreateOwnSurface(instance, displayName(info.info.x11.display), info.info.x11.window,
                             surface) == VK_SUCCESS) {
            presenting.surface = *surface;
            return 1;
        }
        ClosePresenting();
    }
    int (*next)(struct SdlWindow*, VkInstance, VkSurfaceKHR*);
    *(void**)&next = dlsym(RTLD_NEXT, "SDL_Vulkan_CreateSurface");
    return next != NULL ? next(window, instance, surface) : 0;
}

static VKAPI_ATTR void VKAPI_CALL DestroySurfaceKHR(VkInstance instance, VkSurfaceKHR surface,
                                                    const VkAllocationCallbacks* allocator)
{
    nextDestroySurfaceKHR(instance, surface, allocator);
    if (surface != VK_NULL_HANDLE && surface == presenting.surface)
        ClosePresenting();
}

/* The render node named above, as libdrm describes a device. */
struct OwnDevice {
    drmDevice device;
    char* nodes[DRM_NODE_MAX];
    drmPciBusInfo bus;
    drmPciDeviceInfo info;
    char path[sizeof renderNode];
};

int drmGetDeviceFromDevId(dev_t id, uint32_t flags, drmDevicePtr* device)
{
    static int (*next)(dev_t, uint32_t, drmDevicePtr*);
    if (id == RenderNodeDevice()) {
        struct OwnDevice* own = calloc(1, sizeof *own);
        if (own == NULL)
            return -12;
        memcpy(own->path, renderNode, sizeof renderNode);
        own->nodes[DRM_NODE_RENDER] = own->path;
        own->device.nodes = own->nodes;
        own->device.available_nodes = 1 << DRM_NODE_RENDER;
        own->device.bustype = DRM_BUS_PCI;
        own->device.businfo.pci = &own->bus;
        own->device.deviceinfo.pci = &own->info;
        *device = &own->device;
        return 0;
    }
    if (next == NULL)
        *(void**)&next = dlsym(RTLD_NEXT, "drmGetDeviceFromDevId");
    return next != NULL ? next(id, flags, device) : -2;
}

/* gamescope keeps the picture it took from a buffer for as long as the client commits that same
 * buffer again, which suits a dma-buf, whose memory it shows, but not shared memory, which it
 * copies: Xwayland draws the next frame into the buffer it committed before, and gamescope
 * went on showing the old copy. Each time gamescope itself takes a shared-memory buffer, it gets
 * a snapshot of its own instead, which holds the client's buffer until gamescope lets it go. */
struct Snapshot {
    struct wlr_buffer base;
    struct wlr_buffer* client;
    void* data;
    uint32_t format;
    size_t stride;
};

/* wlroots as gamescope has it loaded: looked up, so that the shim loads into any process. */
static struct {
    struct wlr_buffer* (*lock)(struct wlr_buffer*);
    void (*unlock)(struct wlr_buffer*);
    void (*init)(struct wlr_buffer*, const struct wlr_buffer_impl*, int, int);
    void (*drop)(struct wlr_buffer*);
    bool (*getDmabuf)(struct wlr_buffer*, struct wlr_dmabuf_attributes*);
    bool (*beginAccess)(struct wlr_buffer*, uint32_t, void**, uint32_t*, size_t*);
    void (*endAccess)(struct wlr_buffer*);
} wlr;

static void SnapshotDestroy(struct wlr_buffer* buffer)
{
    struct Snapshot* snapshot = wl_container_of(buffer, snapshot, base);
    wlr.unlock(snapshot->client);
    free(snapshot->data);
    free(snapshot);
}

static bool SnapshotBegin(struct wlr_buffer* buffer, uint32_t flags, void** data, uint32_t* format,
                          size_t* stride)
{
    struct Snapshot* snapshot = wl_container_of(buffer, snapshot, base);
    if (flags & WLR_BUFFER_DATA_PTR_ACCESS_WRITE)
        return false;
    *data = snapshot->data;
    *format = snapshot->format;
    *stride = snapshot->stride;
    return true;
}

static void SnapshotEnd(struct wlr_buffer* buffer)
{
    (void)buffer;
}

static const struct wlr_buffer_impl snapshotImpl = {
    .destroy = SnapshotDestroy,
    .begin_data_ptr_access = SnapshotBegin,
    .end_data_ptr_access = SnapshotEnd,
};

static int FindProgram(struct dl_phdr_info* info, size_t size, void* base)
{
    (void)size;
    *(ElfW(Addr)*)base = info->dlpi_addr;
    return 1; /* the first object is the program */
}

/* Whether the code at that address is gamescope's own, not wlroots' or another library's. */
static bool InProgram(const void* address)
{
    static ElfW(Addr) base;
    static bool found;
    if (!found) {
        dl_iterate_phdr(FindProgram, &base);
        found = true;
    }
    Dl_info info;
    return dladdr(address, &info) != 0 && (ElfW(Addr))info.dli_fbase == base;
}

static struct wlr_buffer* Snapshotted(struct wlr_buffer* buffer)
{
    struct wlr_dmabuf_attributes dmabuf;
    void* data = NULL;
    uint32_t format = 0;
    size_t stride = 0;
    if (wlr.getDmabuf(buffer, &dmabuf) ||
        !wlr.beginAccess(buffer, WLR_BUFFER_DATA_PTR_ACCESS_READ, &data, &format, &stride))
        return NULL;
    struct Snapshot* snapshot = calloc(1, sizeof *snapshot);
    const size_t length = stride * (size_t)buffer->height;
    void* copy = snapshot != NULL ? malloc(length) : NULL;
    if (copy != NULL)
        memcpy(copy, data, length);
    wlr.endAccess(buffer);
    if (copy == NULL) {
        free(snapshot);
        return NULL;
    }
    snapshot->data = copy;
    snapshot->format = format;
    snapshot->stride = stride;
    wlr.init(&snapshot->base, &snapshotImpl, buffer->width, buffer->height);
    snapshot->client = wlr.lock(buffer);
    struct wlr_buffer* locked = wlr.lock(&snapshot->base);
    /* Gone once gamescope unlocks it. */
    wlr.drop(&snapshot->base);
    return locked;
}

static bool FoundWlroots(void)
{
    static bool found;
    if (found)
        return true;
    *(void**)&wlr.lock = dlsym(RTLD_NEXT, "wlr_buffer_lock");
    *(void**)&wlr.unlock = dlsym(RTLD_NEXT, "wlr_buffer_unlock");
    *(void**)&wlr.init = dlsym(RTLD_NEXT, "wlr_buffer_init");
    *(void**)&wlr.drop = dlsym(RTLD_NEXT, "wlr_buffer_drop");
    *(void**)&wlr.getDmabuf = dlsym(RTLD_NEXT, "wlr_buffer_get_dmabuf");
    *(void**)&wlr.beginAccess = dlsym(RTLD_NEXT, "wlr_buffer_begin_data_ptr_access");
    *(void**)&wlr.endAccess = dlsym(RTLD_NEXT, "wlr_buffer_end_data_ptr_access");
    found = wlr.lock && wlr.unlock && wlr.init && wlr.drop && wlr.getDmabuf && wlr.beginAccess &&
            wlr.endAccess;
    return found;
}

/* Off where the tests ask, as gamescope is itself: they show so that they see a frame it holds
 * back. Read before gamescope starts a thread. */
static bool snapshotting = true;

struct wlr_buffer* wlr_buffer_lock(struct wlr_buffer* buffer)
{
    if (!FoundWlroots())
        return NULL;
    /* A snapshot holds its own copy already: gamescope locks it again where it queues it. */
    if (buffer != NULL && buffer->impl != &snapshotImpl && snapshotting &&
        InProgram(__builtin_return_address(0))) {
        struct wlr_buffer* snapshot = Snapshotted(buffer);
        if (snapshot != NULL)
            return snapshot;
    }
    return wlr.lock(buffer);
}

/* Loaded into gamescope only: Xwayland and the programs gamescope starts run without it. */
__attribute__((constructor)) static void KeepToGamescope(void)
{
    const char* off = getenv("QUIBREL_SHIM_NO_SNAPSHOT");
    snapshotting = off == NULL || strcmp(off, "1") != 0;
    unsetenv("LD_PRELOAD");
}
