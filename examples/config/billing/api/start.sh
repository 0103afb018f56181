#!/bin/sh
echo "API gateway started"
