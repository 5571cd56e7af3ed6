package com.moravel.android.vesk.internal;

/**
 * Stand-in for the device framework's EDM helper: the static methods that the native
 * remote-desktop service calls through JNI. Each call becomes one record of {@link EDMRecords},
 * which also names the system property of the audit file.
 */
public final class EDMNativeHelper {
    private EDMNativeHelper() {}

    /** A session's width, height and owner uid when it starts; (0, 0, -1) when it ends. */
    public static void updateRemoteScreenDimensionsAndCallerUid(int width, int height, int uid) {
        EDMRecords.dimensionReport(width, height, uid);
    }

    /** One audit record, as the service's capture requests make them. */
    public static void nativeLogger(
            int type, int level, boolean flag, int pid, String tag, String message) {
        EDMRecords.auditRecord(type, level, flag, pid, tag, message);
    }
}
