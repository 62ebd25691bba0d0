#!/usr/bin/env python3
"""Writes the fuzz targets' seed folders, one file per input, named by the
SHA-1 of its bytes as libFuzzer names what it keeps. The inputs come from
the unit test tables (tests/unit/url_test.cpp, urlpattern_test.cpp,
args_test.cpp, bridge_protocol_test.cpp, local_scheme_test.cpp), so each run
starts from addresses, patterns and payloads that already reach deep paths.

Run from anywhere: python3 fuzz/seeds/make_seeds.py
"""
import hashlib
import pathlib
import shutil

HERE = pathlib.Path(__file__).resolve().parent

URLS = [
    "https://example.com",
    "HTTPS://EXAMPLE.COM:443/a?b#c",
    "  \t http://exa\nmple.com/\r\n ",
    "\x01http://example.com/\x1f",
    "http://example.com:0080/",
    "ftp://example.com:21/",
    "foo://h:80/",
    "http://us er:p@ss:w@h/",
    "http:\\\\example.com",
    "http://exa%2Fmple.com/",
    "http://h:65536/",
    "http://0x7F.0.0.0x1/",
    "http://0177.0.0.1/",
    "http://192.168.257",
    "http://1.2.3.09",
    "http://[::ffff:192.168.0.1]:8080",
    "http://[1:2:3:4:5:6:1.2.3.4]",
    "http://[1::2::3]",
    "http://B\xc3\xbccher.example/",
    "http://fa\xc3\x9f.de/",
    "http://\xef\xbc\xa5\xef\xbc\xb8.com/",
    "http://example\xe3\x80\x82com/",
    "http://%F0%9F%92%A9.la/",
    "http://a.b.c.xn--pokxncvks",
    "http://a\xe2\x80\x8db/",
    "http://h/\xff",
    "file:///C:/dir/file",
    "file://xn--/p",
    "../x?y#z",
    "//other.example/p",
    "data:text/html,<p>guide</p>",
    "blob:morvane-app://localhost/6f1c2d4e-0000-4000-8000-000000000000",
    "morvane://auth/x?ott=a&verifier=b",
    "a=1&b=%41+c&=&%zz",
]

# A pattern, optionally a newline and an address to test against it.
PATTERNS = [
    "https://eu.example.org/guide/*\nhttps://EU.Example.ORG:443/guide/?patients",
    "https://h.test/books/:id\nhttps://h.test/books/12",
    "https://h.test/:id(\\d+)/:rest*\nhttps://h.test/4/a/b",
    "https://h.test/(a(?=b)[a-z]|c(?!d)[a-z])\nhttps://h.test/ce",
    "https://h.test/([a-z](?<=b)c)",
    "https://h.test/(\\p{L}+)\nhttps://h.test/abc",
    "https://h.test/(\\x41\\u0042\\u{43}[\\--/]\\.)",
    "https://h.test/(a??b*?c{1,}?[^]?)\nhttps://h.test/abbcc",
    "https://h.test/books/:id?\nhttps://h.test/books",
    "https://h.test/x/:seg+\nhttps://h.test/x/a/b",
    "https://h.test/{v:n(\\d+).}?html\nhttps://h.test/v2.html",
    "https://h.test/a\\:b",
    "https://{*.}?example.com/*\nhttps://a.example.com/",
    "https://:sub.example.com/*",
    "http://h.test:0080/*\nhttp://h.test/",
    "https://h.test:{00443}/*",
    "{http}://h.test:80/*",
    "http://127.0.0.1:(80|8080)/*\nhttp://127.0.0.1:8080/",
    "http://[\\:\\:1]:8080/*\nhttp://[::1]:8080/x",
    "https://caf\xc3\xa9.example/*\nhttps://xn--caf-dma.example/",
    "https://h.test/a/../b",
    "http://h/*a/..*+",
    "https://user\\:pass@h.test/*",
    "data\\:text/*\ndata:text/plain,hi",
    "http{s}?://h.test/*",
    "https://h.test/p?q=:v#top\nhttps://h.test/p?q=1#top",
    "mailto\\:x",
    "*://*",
    "https://h.test/((a))",
    "https://h.test/(a{3,2})",
]

# First byte: bit 0 set means raw bytes, clear means JSON text.
ARGS = [b"\x00" + text.encode() for text in [
    '{"request": 0}',
    '{"request": 7, "other": "ignored"}',
    '{"request": 4294967295}',
    '{"request": 4294967296}',
    '{"request": -1}',
    '{"request": 2.5}',
    '{"request": "3"}',
    '{"request": {"n": 1}}',
    '{"request":3,"unsaved":true}',
    '{"unsaved": 1}',
    '{"target": "patients"}',
    '{"target": 5}',
    '[1]',
    'null',
    '{"a":',
    '',
]] + [b"\x00{}\x00{}", b"\x01\x00\x01\x02\xff", b"\x01"]

# Request addresses: the target tries each bare and after the local origin.
LOCAL = [
    "/",
    "/patients/",
    "/index.html?tab=1#top",
    "/index.html#frag?not-a-query",
    "/missing.svg",
    "/assets/index%2DDL09qXeg.js",
    "/assets/index%2dDL09qXeg.js?v=2",
    "/Assets/index-DL09qXeg.js",
    "/engine.wasm/",
    "//engine.wasm",
    "/docs/",
    "/page/",
    "/a/../index.html",
    "morvane-app://localhost/assets/app.js",
    "morvane-app://localhost:8080/",
    "morvane-app://other/index.html",
    "\x1b\xff\xff not a stream",
    "\x00asm\x01\x00\x00\x00",
]

TARGETS = {
    "url_fuzz": URLS,
    "urlpattern_fuzz": PATTERNS,
    "args_fuzz": ARGS,
    "local_scheme_fuzz": LOCAL,
}


def as_bytes(seed):
    # Text seeds hold bytes as "\xNN" escapes, one character each.
    return seed if isinstance(seed, bytes) else seed.encode("latin-1")


def main():
    for target, seeds in TARGETS.items():
        folder = HERE / target
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        for seed in seeds:
            data = as_bytes(seed)
            (folder / hashlib.sha1(data).hexdigest()).write_bytes(data)
        print(f"{target}: {len(seeds)} seeds")


if __name__ == "__main__":
    main()
