package com.moravel.android.vesk.internal;

/**
 * A framework whose methods record the call and then throw, each a different exception class, so
 * that the service's log shows which call threw.
 */
public final class EDMNativeHelper {
    private EDMNativeHelper() {}

    public static void updateRemoteScreenDimensionsAndCallerUid(int width, int height, int uid) {
        EDMRecords.dimensionReport(width, height, uid);
        throw new IllegalStateException("dimension report refused");
    }

    public static void nativeLogger(
            int type, int level, boolean flag, int pid, String tag, String message) {
        EDMRecords.auditRecord(type, level, flag, pid, tag, message);
        throw new UnsupportedOperationException("audit record refused");
    }
}
