package com.moravel.android.vesk.internal;

/**
 * A framework whose dimension method has another signature: the service must find its methods by
 * name and signature together, so this class offers it no dimension report to call.
 */
public final class EDMNativeHelper {
    private EDMNativeHelper() {}

    public static void updateRemoteScreenDimensionsAndCallerUid(int width, int height) {
        new EDMRecords.Builder("updateRemoteScreenDimensionsAndCallerUid")
                .put("width", width)
                .put("height", height)
                .commit();
    }

    public static void nativeLogger(
            int type, int level, boolean flag, int pid, String tag, String message) {
        EDMRecords.auditRecord(type, level, flag, pid, tag, message);
    }
}
