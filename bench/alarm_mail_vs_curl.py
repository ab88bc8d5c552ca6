#!/usr/bin/python3
"""Alarm mail with N pictures against curl, to the same aiosmtpd sink.

Starts tests/platform/net/fixtures/smtp_server.py on 127.0.0.1 (plain, and
with STARTTLS on a throw-away certificate made with openssl), runs
alarm_mail_bench for N = 1, 5, 20 pictures of about 100 KB and sends the
identical message file it wrote with

  curl --url smtp://127.0.0.1:PORT --mail-from ... --mail-rcpt ... --upload-file MSG

(plus --ssl-reqd --cacert for STARTTLS) the same number of times. The sides
take turns: each round sends `runs` mails with each, the side going first
rotating, so load that comes and goes falls on all of them. Prints the
median wall time per mail of each side over all rounds and their ratio,
the ratio's range over the rounds, and the CPU time (user and system) each
side spends per mail (for curl, its whole process). Our runs of one
invocation share the mail worker's state, so after its first mail each
reuses the kept connection, as the worker does for the mails of an alarm.
A third side in the same rounds, `fresh`, is the bench connecting afresh
for every mail (QUORVID_BENCH_MAIL_FRESH=1), against curl.

Usage: /usr/bin/python3 bench/alarm_mail_vs_curl.py <build folder> [runs] [rounds] [N,N,...]
(the system Python, which has python3-aiosmtpd)
"""
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "tests", "platform", "net", "fixtures", "smtp_server.py")


def make_certificates(folder):
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "ext.cnf")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
                    "-days", "2", "-subj", "/CN=bench CA"], **quiet)
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                    "-subj", "/CN=127.0.0.1"], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                    "-out", cert, "-days", "2", "-extfile", ext], **quiet)
    return ca, cert, key


def start_server(spool, tls):
    args = [sys.executable, SERVER, "--spool", spool]
    if tls:
        args += ["--tls", tls[1], tls[2]]
    server = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
    return server, int(server.stdout.readline())


def children_cpu_ms():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (usage.ru_utime + usage.ru_stime) * 1000.0


def curl_times(port, message, runs, tls, cpu):
    args = ["curl", "-s", "--url", "smtp://127.0.0.1:%d" % port, "--mail-from", "camera@example.org",
            "--mail-rcpt", "desk@example.org", "--upload-file", message]
    if tls:
        args += ["--ssl-reqd", "--cacert", tls[0]]
    times = []
    before = children_cpu_ms()
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(args, check=True)
        times.append((time.perf_counter() - start) * 1000.0)
    cpu.append((children_cpu_ms() - before) / runs)
    return times


def main():
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    counts = [int(n) for n in sys.argv[4].split(",")] if len(sys.argv) > 4 else [1, 5, 20]
    bench = os.path.join(build, "bench", "alarm_mail_bench")
    with tempfile.TemporaryDirectory() as tmp:
        tls = make_certificates(tmp)
        for mode, server_tls in (("plain", None), ("starttls", tls)):
            spool = os.path.join(tmp, "spool-" + mode)
            os.mkdir(spool)
            server, port = start_server(spool, server_tls)
            try:
                for n in counts:
                    message = os.path.join(tmp, "message-%s-%d.eml" % (mode, n))
                    args = [bench, str(port), str(n), str(runs), os.path.join(tmp, "work"), message]
                    if server_tls:
                        args.append(tls[0])
                    ours, theirs, freshes, ratios, fields = [], [], [], [], {}
                    our_cpu, curl_cpu = [], []

                    def run_ours(fresh=False):
                        env = dict(os.environ, QUORVID_BENCH_MAIL_FRESH="1" if fresh else "0")
                        out = subprocess.run(args, check=True, capture_output=True, text=True, env=env).stdout.split()
                        fields.update(dict(f.split("=", 1) for f in out if "=" in f))
                        if not fresh:
                            our_cpu.append(float(fields["cpu_ms_per_mail"]))
                        return [float(x) for x in fields["samples_ms"].split(",")]

                    for r in range(rounds):
                        order = ["ours", "curl", "fresh"]
                        order = order[r % 3:] + order[:r % 3]
                        got = {}
                        for side in order:
                            if side == "ours":
                                got[side] = run_ours()
                            elif side == "fresh":
                                got[side] = run_ours(fresh=True)
                            else:
                                got[side] = curl_times(port, message, runs, server_tls, curl_cpu)
                        ours += got["ours"]
                        theirs += got["curl"]
                        freshes += got["fresh"]
                        ratios.append(statistics.median(got["ours"]) / statistics.median(got["curl"]))
                    mine, curls = statistics.median(ours), statistics.median(theirs)
                    print("%s pictures=%d mails=%d message_bytes=%s quorvid_median_ms=%.2f curl_median_ms=%.2f "
                          "ratio=%.2f round_ratios=%.2f-%.2f quorvid_cpu_ms=%.1f curl_cpu_ms=%.1f "
                          "fresh_median_ms=%.2f fresh_ratio=%.2f"
                          % (mode, n, runs * rounds, fields["message_bytes"], mine, curls, mine / curls,
                             min(ratios), max(ratios), statistics.median(our_cpu), statistics.median(curl_cpu),
                             statistics.median(freshes), statistics.median(freshes) / curls),
                          flush=True)
                delivered = len([f for f in os.listdir(spool) if f.endswith(".eml")])
                print("%s mails delivered=%d (expected %d)" % (mode, delivered, len(counts) * 3 * runs * rounds),
                      flush=True)
            finally:
                server.kill()
                server.wait()


if __name__ == "__main__":
    main()
