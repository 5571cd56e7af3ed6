package com.moravel.android.vesk.internal;

/**
 * A framework whose audit method has another signature: the service must find its methods by
 * name and signature together, so this class offers it no "nativeLogger" to call.
 */
public final class EDMNativeHelper {
    private EDMNativeHelper() {}

    public static void updateRemoteScreenDimensionsAndCallerUid(int width, int height, int uid) {
        EDMRecords.dimensionReport(width, height, uid);
    }

    public static void nativeLogger(int type, int level, boolean flag, int pid, String message) {
        new EDMRecords.Builder("nativeLogger")
                .put("type", type)
                .put("level", level)
                .put("flag", flag)
                .put("pid", pid)
                .put("message", message)
                .commit();
    }
}
