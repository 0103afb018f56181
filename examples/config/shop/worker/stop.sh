#!/bin/sh
echo "worker stopped"
