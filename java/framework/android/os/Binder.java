package android.os;

/**
 * The framework's view of the binder transaction that the current thread is serving. The two
 * queries are native methods that the platform runtime registers on this class (see
 * android_runtime/BinderIdentityNatives.h); they answer from the thread's IPC state, so Java code
 * called from native code during a transaction sees that transaction's sender.
 */
public final class Binder {
    private Binder() {}

    /** The uid of the process that sent the transaction being served, or this process's own. */
    public static native int getCallingUid();

    /** The pid of the process that sent the transaction being served, or this process's own. */
    public static native int getCallingPid();
}
