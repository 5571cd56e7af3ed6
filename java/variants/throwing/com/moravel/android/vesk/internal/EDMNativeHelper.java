package com.moravel.android.vesk.internal;

/**
 * A framework whose methods record the call and then throw, each a different exception class, so
 * that the service's log shows which call threw.
 */
public final class EDMNativeHelper {
    private EDMNativeHelper() {}

    public static void updateRemoteScreenDimensionsAndCallerUid(int width, int height, int uid) {
        new EDMRecords.Builder("updateRemoteScreenDimensionsAndCallerUid")
                .put("width", width)
                .put("height", height)
                .put("uid", uid)
                .commit();
        throw new IllegalStateException("dimension report refused");
    }

    public static void nativeLogger(
            int type, int level, boolean flag, int pid, String tag, String message) {
        new EDMRecords.Builder("nativeLogger")
                .put("type", type)
                .put("level", level)
                .put("flag", flag)
                .put("pid", pid)
                .put("tag", tag)
                .put("message", message)
                .commit();
        throw new UnsupportedOperationException("audit record refused");
    }
}
