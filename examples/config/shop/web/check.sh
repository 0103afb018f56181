#!/bin/sh
printf 'HTTP 200\r\nlatency 12 ms\r\n'
